#include "web/static_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "text/percent_coding.hpp"

namespace evenkeel {

namespace {

bool isText(std::string_view b) {
  for (unsigned char c : b) {
    if (c < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f' && c != 0x1B) return false;
  }
  return true;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

// Reads a regular file whole; errno is left set on failure.
bool readFile(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

WebResponse notFound() { return textError(404, "404 page not found"); }

// Small files as last read, so that the page's files cost a stat per request rather than an
// open, a read and a copy. An entry counts only while the file's identity, size and change time are
// unchanged. Bounded in total; one lock, held for lookups and inserts only.
struct CachedFile {
  dev_t Device;
  ino_t Inode;
  off_t Size;
  timespec Changed;  // any change of content or permissions moves it
  std::string ContentType;
  std::shared_ptr<const std::string> Bytes;
};
constexpr off_t cacheableFileBytes = 256 * 1024;
constexpr size_t fileCacheBytes = 4 * 1024 * 1024;

bool sameFile(const CachedFile& c, const struct stat& st) {
  return c.Device == st.st_dev && c.Inode == st.st_ino && c.Size == st.st_size && c.Changed.tv_sec == st.st_ctim.tv_sec &&
         c.Changed.tv_nsec == st.st_ctim.tv_nsec;
}

struct FileCache {
  std::mutex mu;
  std::unordered_map<std::string, CachedFile> files;
  size_t bytes = 0;
};

FileCache& fileCache() {
  static FileCache cache;
  return cache;
}

WebResponse fileResponse(const std::string& path, std::string_view name, const struct stat& st) {
  FileCache& cache = fileCache();
  {
    std::lock_guard lock(cache.mu);
    auto at = cache.files.find(path);
    if (at != cache.files.end() && sameFile(at->second, st)) {
      WebResponse r;
      r.Headers = {{"Content-Type", at->second.ContentType}};
      r.SharedBody = at->second.Bytes;
      return r;
    }
  }
  WebResponse r;
  if (!readFile(path, r.Body)) {
    if (errno == EACCES) return textError(403, "403 Forbidden");
    return notFound();
  }
  std::string type = contentTypeFor(name, std::string_view(r.Body).substr(0, 512));
  r.Headers = {{"Content-Type", type}};
  // Only what was read is what the stat described (a file rewritten meanwhile is not kept).
  if (st.st_size <= cacheableFileBytes && static_cast<off_t>(r.Body.size()) == st.st_size) {
    auto bytes = std::make_shared<const std::string>(std::move(r.Body));
    r.Body.clear();
    r.SharedBody = bytes;
    std::lock_guard lock(cache.mu);
    auto& slot = cache.files[path];
    if (slot.Bytes) cache.bytes -= slot.Bytes->size();
    if (cache.bytes + bytes->size() <= fileCacheBytes) {
      slot = CachedFile{st.st_dev, st.st_ino, st.st_size, st.st_ctim, std::move(type), bytes};
      cache.bytes += bytes->size();
    } else {
      cache.files.erase(path);
    }
  }
  return r;
}

}  // namespace

std::string contentTypeFor(std::string_view path, std::string_view first) {
  static constexpr std::pair<std::string_view, std::string_view> byExtension[] = {
      {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".json", "application/json"},
      {".svg", "image/svg+xml"},             {".png", "image/png"},
      {".jpg", "image/jpeg"},                {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},                 {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"},  {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},         {".xml", "text/xml; charset=utf-8"},
      {".woff2", "font/woff2"},              {".pdf", "application/pdf"},
  };
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    std::string ext(path.substr(dot));
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& [e, type] : byExtension) {
      if (ext == e) return std::string(type);
    }
  }
  std::string_view s = first;
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
  for (std::string_view tag : {"<!doctype html", "<html", "<head", "<body", "<script", "<div", "<p", "<!--"}) {
    if (startsWithNoCase(s, tag)) return "text/html; charset=utf-8";
  }
  if (first.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (first.starts_with("GIF87a") || first.starts_with("GIF89a")) return "image/gif";
  if (first.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  if (first.starts_with("%PDF-")) return "application/pdf";
  if (isText(first)) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

WebResponse serveStatic(const std::string& root, std::string_view path, std::string_view rawQuery) {
  std::string query = rawQuery.empty() ? "" : "?" + std::string(rawQuery);
  constexpr std::string_view index = "/index.html";
  if (path.ends_with(index)) return redirect("./" + query);

  std::string full = root + std::string(path);
  struct stat st {};
  // A folder's index, the page's "/" on every load, is looked for first: one stat rather than
  // two. That it could be reached through `full` proves `full` is a folder. Otherwise what
  // `full` is decides the answer below.
  if (path.ends_with('/')) {
    std::string indexPath = full + "index.html";
    if (::stat(indexPath.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return fileResponse(indexPath, "index.html", st);
  }
  if (::stat(full.c_str(), &st) != 0) {
    // "/notes/" where notes is a file: point at the file itself.
    if (errno != ENOTDIR || !path.ends_with('/')) return notFound();
    std::string_view file = path.substr(0, path.size() - 1);
    if (::stat((root + std::string(file)).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return notFound();
    return redirect(percentEncodePath(file) + query);
  }
  if (S_ISDIR(st.st_mode)) {
    if (!path.ends_with('/')) return redirect(percentEncodePath(path) + "/" + query);
    return notFound();  // a folder without a regular index.html: looked for above
  }
  if (!S_ISREG(st.st_mode)) return notFound();
  return fileResponse(full, path, st);
}

}  // namespace evenkeel
