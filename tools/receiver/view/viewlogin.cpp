#include "viewlogin.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

#include "listentoken.h"

namespace receiver {

namespace {

constexpr const char* kText = "text/plain; charset=utf-8";
constexpr std::size_t kSecretBytes = 32;

// Hexadecimal digits of bytes from the kernel's random source.
std::string RandomSecret() {
  unsigned char bytes[kSecretBytes];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0 && errno != EINTR)
      throw std::runtime_error("the view found no random source for its login");
    if (got > 0)
      filled += static_cast<std::size_t>(got);
  }
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

// The value of name in a list of "NAME=VALUE" parts separated by separator ('&' in a query,
// ';' in a Cookie header); false when it is not there.
bool FindValue(const std::string& list, char separator, const std::string& name, std::string& value) {
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(separator, start);
    if (end == std::string::npos)
      end = list.size();
    std::size_t first = list.find_first_not_of(' ', start);
    if (first < end && list.compare(first, name.size() + 1, name + "=") == 0) {
      value = list.substr(first + name.size() + 1, end - first - name.size() - 1);
      return true;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace

ViewLogin::ViewLogin(bool required, Clock::duration lifetime)
    : m_required(required),
      m_codeExpires(Clock::now() + lifetime),
      m_code(required ? RandomSecret() : std::string()) {}

void ViewLogin::SetPort(std::uint16_t port) {
  m_cookieName = "rz_view_" + std::to_string(port);
}

bool ViewLogin::HasSession(const std::string& cookies) const {
  std::string given;
  if (!FindValue(cookies, ';', m_cookieName, given))
    return false;
  std::lock_guard<std::mutex> lock(m_mutex);
  return !m_session.empty() && SameToken(given, m_session);
}

bool ViewLogin::UseCode(const std::string& query) {
  std::string given;
  if (!FindValue(query, '&', "login", given))
    return false;
  std::lock_guard<std::mutex> lock(m_mutex);
  // The code is compared even when it can no longer be used, so that the answer's time tells nothing.
  const bool same = SameToken(given, m_code);
  if (!same || m_codeUsed || Clock::now() >= m_codeExpires)
    return false;
  m_codeUsed = true;
  m_session = RandomSecret();
  return true;
}

bool ViewLogin::Admit(const HttpRequest& request, HttpResponse& response) {
  if (!m_required || HasSession(request.cookie))
    return true;
  const std::vector<HttpHeader> noSniff = {{"X-Content-Type-Options", "nosniff"},
                                           {"Cache-Control", "no-store"}};
  // Only a GET uses the code up: a HEAD, as a link's preview may send, leaves it for the browser.
  if (request.method == "GET" && request.path == "/" && UseCode(request.query)) {
    std::string session;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      session = m_session;
    }
    std::vector<HttpHeader> headers = noSniff;
    headers.push_back({"Set-Cookie", m_cookieName + "=" + session + "; Path=/; HttpOnly; SameSite=Strict"});
    headers.push_back({"Location", "/"});
    response.Send(303, kText, "logged in: on to the view\n", headers);
    return false;
  }
  response.Send(403, kText,
                "this view listens beyond loopback: open it with the login link that the receiver printed at "
                "its start (good once; start the receiver again for a new one)\n",
                noSniff);
  return false;
}

}  // namespace receiver
