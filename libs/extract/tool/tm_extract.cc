// tm-extract: reads the text of one attachment in a process of its own (tm/extract/isolated.h).

#include "tm/extract/isolated.h"

int main(int argc, char** argv) { return tamsel::extract::helper_main(argc, argv); }
