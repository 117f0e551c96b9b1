#include "json_stream/bounded_tree.hpp"

#include <boost/json/memory_resource.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <fmt/format.h>
#include <memory>
#include <new>

namespace evenkeel {

namespace {

// Heap memory with a ceiling on what is held at once. The tree takes it in large blocks (a
// monotonic resource above it), so the ceiling is close to what the process really holds. What
// is left is shared with the parser, which lifts the ceiling once the tree is whole.
class BoundedResource final : public boost::json::memory_resource {
 public:
  explicit BoundedResource(std::shared_ptr<size_t> left) : left(std::move(left)) {}

 private:
  void* do_allocate(size_t n, size_t align) override {
    if (n > *left) throw std::bad_alloc();
    *left -= n;
    return ::operator new(n, std::align_val_t(align));
  }
  void do_deallocate(void* p, size_t n, size_t align) override {
    *left += n;
    ::operator delete(p, std::align_val_t(align));
  }
  bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }

  std::shared_ptr<size_t> left;
};

}  // namespace

// The parser's own stack grows and shrinks, so it draws on the budget directly; the tree, which
// only grows, through a monotonic resource.
BoundedTreeParser::BoundedTreeParser(size_t maxBytes)
    : maxBytes(maxBytes),
      left(std::make_shared<size_t>(maxBytes)),
      budget(boost::json::make_shared_resource<BoundedResource>(left)),
      parser(budget) {
  parser.reset(boost::json::make_shared_resource<boost::json::monotonic_resource>(size_t{64} << 10, budget));
}

Result<void> BoundedTreeParser::feed(std::string_view chunk) {
  if (failed) return std::unexpected(*failed);
  try {
    boost::system::error_code ec;
    parser.write(chunk.data(), chunk.size(), ec);
    if (ec) failed = Error{ec.message()};
  } catch (const std::bad_alloc&) {
    failed = Error{fmt::format("the document takes more than {} MiB to hold", maxBytes >> 20)};
  }
  if (failed) return std::unexpected(*failed);
  return {};
}

Result<boost::json::value> BoundedTreeParser::finish() {
  if (failed) return std::unexpected(*failed);
  try {
    boost::system::error_code ec;
    parser.finish(ec);
    if (ec) return fail(ec.message());
    auto tree = parser.release();
    *left = SIZE_MAX / 2;  // the tree is whole: what is done with it is not refused
    return tree;
  } catch (const std::bad_alloc&) {
    return fail(fmt::format("the document takes more than {} MiB to hold", maxBytes >> 20));
  }
}

Result<boost::json::value> parseBounded(std::string_view doc, size_t maxBytes) {
  BoundedTreeParser parser(maxBytes);
  if (auto r = parser.feed(doc); !r) return std::unexpected(r.error());
  return parser.finish();
}

}  // namespace evenkeel
