// Keeps the library non-empty until its first sources land; removed then.
namespace tamsel::index_detail {
int library_anchor = 0;
}
