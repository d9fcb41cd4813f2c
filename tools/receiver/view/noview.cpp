// The view for builds without an HTTP server library (the Windows cross-build): --view says so.
#include "viewserver.h"

namespace receiver {

struct ViewServer::Impl {};

ViewServer::ViewServer() : m_impl(new Impl) {}
ViewServer::~ViewServer() = default;

bool ViewServer::Start(const std::string& /*address*/, const std::string& /*dataFolder*/,
                       std::string& problem, const ViewOptions& /*options*/) {
  problem = "this build of the receiver has no view (--view): it was built without an HTTP server library";
  return false;
}

void ViewServer::Stop() {}

std::string ViewServer::Url() const {
  return std::string();
}

std::string ViewServer::LoginUrl() const {
  return std::string();
}

std::uint16_t ViewServer::Port() const {
  return 0;
}

void ViewServer::Committed(const StoredDocument& /*document*/, const std::string& /*folder*/) {}

}  // namespace receiver
