// Listing and watching all pods, as the shared pods view needs them: a list that also gives its
// resourceVersion, and a watch from a resourceVersion whose events are handed over one by one.
// Safe to call from any thread (the calls share only the transport, which is).
#pragma once

#include <functional>
#include <string>

#include "cluster/api.hpp"
#include "cluster/watch_stream.hpp"

namespace evenkeel {

// Every pod of every namespace; the list's metadata.resourceVersion is returned.
Result<std::string> listAllPods(const Clientset& client, const std::function<void(Pod&&)>& each);

struct PodWatchEvent {
  enum class Type { Added, Modified, Deleted, Bookmark, Error };
  Type type = Type::Bookmark;
  Pod pod;                      // Added, Modified, Deleted
  std::string resourceVersion;  // of the object (the bookmark's too); empty for an error
  int code = 0;                 // Error: the Status code (410 when the version is too old)
  std::string message;          // Error: the Status message
};

// Watches all pods from `resourceVersion`, with bookmarks, for at most `timeoutSeconds` (the
// server ends the watch then). Returns when the server ends it, the connection fails (an error),
// or `each` returns false. A line that is no watch event fails the watch. Lines are decoded as
// they stream in, keeping only the fields of PodWatchEvent: a line costs what those hold.
Result<void> watchAllPods(const Clientset& client, const std::string& resourceVersion, int timeoutSeconds,
                          const std::function<bool(PodWatchEvent&&)>& each);

// One watch line (without its newline) as an event; for tests and fuzzing.
Result<PodWatchEvent> decodeWatchLine(std::string_view line);

}  // namespace evenkeel
