// What a request of the live view asks for, read from its path alone (already percent-decoded by
// the HTTP server). The view serves nothing but these:
//   /                           the page (index.html)
//   /view.js, /view.css         its script and style
//   /events                     the event stream of the documents held (text/event-stream)
//   /documents/KEY/PATH         a file of the document KEY (16 upper-case hexadecimal digits):
//                               its scene.gltf, or a buffer or image that scene.gltf names
// Whether a document file may be served is decided later, against the document's glTF
// (documentindex.h); here a PATH is only checked to stay inside the document's folder.
#ifndef RECEIVER_VIEW_VIEWREQUEST_H
#define RECEIVER_VIEW_VIEWREQUEST_H

#include <string>

namespace receiver {

enum class ViewRequestKind {
  kBad,       // a path no browser sends: not absolute, a "." or ".." part, a backslash... (400)
  kUnknown,   // a path the view does not serve (404)
  kAsset,     // a file of the page: asset
  kEvents,    // the event stream
  kDocument,  // a file of a document: key, file
};

struct ViewRequest {
  ViewRequestKind kind = ViewRequestKind::kUnknown;
  std::string asset;  // kAsset: the page file's name, "index.html" for "/"
  std::string key;    // kDocument
  std::string file;   // kDocument: the path below the document's folder, '/'-separated
};

ViewRequest ReadViewRequest(const std::string& path);

// The file name of the page's own files that a request names: "index.html", "view.js", "view.css".
bool IsPageAsset(const std::string& name);

}  // namespace receiver

#endif  // RECEIVER_VIEW_VIEWREQUEST_H
