// Memory for tests that catch a read past the end without a sanitizer: a
// buffer whose last byte is the last of a page, and whose next page is
// mapped without access, so that reading one byte too far faults. Also
// address space that is mapped but never touched, which costs no memory.
#ifndef PERCENT_TESTS_GUARDED_BUFFER_H
#define PERCENT_TESTS_GUARDED_BUFFER_H

#include <cstddef>
#include <cstring>
#include <string_view>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX  // std::min and std::max stay functions
#endif
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace tests {

// Address space of `size` bytes, readable and writable, of which only the
// pages written cost memory; data() is null where it cannot be had.
class Mapping {
 public:
  explicit Mapping(size_t size) : size_(size) {
#if defined(_WIN32)
    void* at =
        VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    data_ = static_cast<char*>(at);
#else
    void* at = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    data_ = at == MAP_FAILED ? nullptr : static_cast<char*>(at);
#endif
  }
  ~Mapping() {
    if (data_ == nullptr) return;
#if defined(_WIN32)
    VirtualFree(data_, 0, MEM_RELEASE);
#else
    munmap(data_, size_);
#endif
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;

  char* data() const { return data_; }
  size_t size() const { return size_; }

  // Takes all access to the pages from `from` bytes in, a page multiple.
  bool Forbid(size_t from) const {
#if defined(_WIN32)
    DWORD old = 0;
    return VirtualProtect(data_ + from, size_ - from, PAGE_NOACCESS, &old) != 0;
#else
    return mprotect(data_ + from, size_ - from, PROT_NONE) == 0;
#endif
  }

  static size_t Page() {
#if defined(_WIN32)
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
#else
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
  }

 private:
  char* data_ = nullptr;
  size_t size_;
};

// A copy of `text` that ends where a page without access begins.
class Guarded {
 public:
  explicit Guarded(std::string_view text)
      : mapping_(Pages(text.size()) + Mapping::Page()) {
    if (mapping_.data() == nullptr) return;
    const size_t end = Pages(text.size());
    if (!mapping_.Forbid(end)) return;
    at_ = mapping_.data() + end - text.size();
    if (!text.empty()) std::memcpy(at_, text.data(), text.size());
    size_ = text.size();
  }

  // Null if the pages could not be had.
  const char* data() const { return at_; }
  std::string_view view() const { return {at_, size_}; }

 private:
  static size_t Pages(size_t size) {
    const size_t page = Mapping::Page();
    return (size / page + 1) * page;
  }

  Mapping mapping_;
  char* at_ = nullptr;
  size_t size_ = 0;
};

}  // namespace tests

#endif  // PERCENT_TESTS_GUARDED_BUFFER_H
