// SDK heap, exceptions and the per-thread record of the last exception.
#include "quenlix/xbase.h"

#include <atomic>
#include <cstdlib>

#include "quenlix/scenesdk_standin.h"

namespace quenlix {

namespace {

// Copies text into a fixed buffer, cut short when it does not fit.
template <std::size_t N>
void CopyText(char (&buffer)[N], const char* text) {
  std::size_t length = 0;
  if (text != nullptr) {
    while (length + 1 < N && text[length] != '\0')
      ++length;
    std::memcpy(buffer, text, length);
  }
  buffer[length] = '\0';
}

thread_local char t_lastException[128] = {};
std::atomic<standin::AllocationHook> allocationHook{nullptr};

}  // namespace

// malloc(0) may answer null; the SDK promises a usable pointer for every size.
void* xmalloc(std::size_t size) {
  return std::malloc(size != 0 ? size : 1);
}

void xfree(void* memory) {
  std::free(memory);
}

void* xnew(std::size_t size) {
  standin::AllocationHook hook = allocationHook.load();
  if (hook != nullptr && hook())
    throw std::bad_alloc();
  void* memory = xmalloc(size);
  if (memory == nullptr)
    throw std::bad_alloc();
  return memory;
}

void standin::SetAllocationHook(AllocationHook hook) {
  allocationHook.store(hook);
}

void xdelete(void* memory) {
  xfree(memory);
}

CXException::CXException(const char* text) noexcept {
  CopyText(m_text, text);
}

const char* CXException::what() const noexcept {
  return m_text;
}

CXInvalidArgException::CXInvalidArgException(const char* text) noexcept : CXException(text) {}

void XSetThreadException(const CXException& exception) {
  CopyText(t_lastException, exception.what());
}

const char* XGetThreadException() {
  return t_lastException;
}

void XThrowInvalidArgument(const char* text) {
  CXInvalidArgException exception(text);
  XSetThreadException(exception);
  throw exception;
}

}  // namespace quenlix
