#pragma once
// How one of our documents becomes a Xapian document: the terms of its text fields (with
// positions where the field keeps them), the values of its fast fields and its stored data.
// Pure and thread-safe: the writer's workers build documents in parallel.

#include <xapian.h>

#include "internal.h"
#include "tm/base/error.h"
#include "tm/engine/document.h"

namespace tamsel::engine {

// `doc` as Xapian stores it under the index's schema `state`. With `pairs`, fields with positions
// also get the terms of neighbouring words (pair_term). Fails on a field handle the schema does
// not have or a value of the wrong kind.
Result<Xapian::Document> build_document(const IndexState& state, bool pairs, const Document& doc);

}  // namespace tamsel::engine
