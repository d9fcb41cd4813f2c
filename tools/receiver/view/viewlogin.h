// Who may use a live view that listens beyond loopback. On loopback the machine's own users are
// trusted, as they could read the data folder anyway; on any other address anybody who reaches
// the port could read every document's scene and the list of document keys, with which any
// client could replace a scene. So such a view serves only a browser that logged in:
// - At start the view makes a one-time login code; the receiver prints the link with it
//   (LoginUrl) once on its standard output, among the lines of its start; no log line holds it.
//   The code is good once, and only for a while after the start (ViewOptions::loginLifetime).
// - A GET of "/?login=CODE" with that code gets a session cookie (a random value of its own,
//   HttpOnly, SameSite=Strict) and is sent on to "/"; the code is used up.
// - Every other request must carry that cookie, or it is answered 403.
// Secrets are compared in a time that does not tell how much of them was right.
//
// Threads: Admit from any number of threads at a time.
#ifndef RECEIVER_VIEW_VIEWLOGIN_H
#define RECEIVER_VIEW_VIEWLOGIN_H

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "view/httpserver.h"

namespace receiver {

class ViewLogin {
 public:
  using Clock = std::chrono::steady_clock;

  // required: whether a request must have logged in (the view listens beyond loopback); when
  // not, Admit admits every request. lifetime: for how long after now the code is good.
  ViewLogin(bool required, Clock::duration lifetime);

  bool Required() const { return m_required; }
  // The one-time code; empty when no login is required.
  const std::string& Code() const { return m_code; }

  // The session cookie's name: a browser sends a host's cookies to each of its ports, so every
  // view has a name of its own.
  void SetPort(std::uint16_t port);

  // Whether the request may be served. When not, the response is answered here: the login's
  // redirect with its cookie, or 403.
  bool Admit(const HttpRequest& request, HttpResponse& response);

 private:
  bool HasSession(const std::string& cookies) const;
  bool UseCode(const std::string& query);

  const bool m_required;
  const Clock::time_point m_codeExpires;
  const std::string m_code;
  std::string m_cookieName = "rz_view";
  mutable std::mutex m_mutex;
  bool m_codeUsed = false;
  std::string m_session;  // the cookie's value, once the code was used
};

}  // namespace receiver

#endif  // RECEIVER_VIEW_VIEWLOGIN_H
