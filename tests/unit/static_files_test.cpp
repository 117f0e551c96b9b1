// Static files: the content type a file is served with.
#include "web/static_files.hpp"

#include <gtest/gtest.h>

using namespace evenkeel;

// A known extension decides, whatever its case and even for empty content; otherwise the first
// bytes of the content do.
TEST(ContentType, ByExtensionThenSniffed) {
  EXPECT_EQ(contentTypeFor("/index.html", ""), "text/html; charset=utf-8");
  EXPECT_EQ(contentTypeFor("/app.JS", ""), "text/javascript; charset=utf-8");
  EXPECT_EQ(contentTypeFor("/style.css", ""), "text/css; charset=utf-8");
  EXPECT_EQ(contentTypeFor("/README", "<!DOCTYPE html><html>"), "text/html; charset=utf-8");
  EXPECT_EQ(contentTypeFor("/notes", "hello\n"), "text/plain; charset=utf-8");
  EXPECT_EQ(contentTypeFor("/blob", std::string("\x89PNG\r\n\x1a\n", 8)), "image/png");
  // The explicit length is needed: the literal starts with a NUL and would otherwise give an empty
  // string.
  EXPECT_EQ(contentTypeFor("/bin", std::string("\x00\x01\x02", 3)), "application/octet-stream");
  // The dot belongs to the folder, so the file has no extension and its content is sniffed.
  EXPECT_EQ(contentTypeFor("/dir.d/file", "x"), "text/plain; charset=utf-8");
}
