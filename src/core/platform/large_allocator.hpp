// Memory for large buffers, backed by transparent huge pages where the system
// offers them: a buffer of hundreds of megabytes is then first touched with one
// page fault per 2 MiB instead of one per 4 KiB. Small requests go to the
// ordinary heap.
//
// Only for what grows with the objects of a file (the index's tables, the
// scan's definitions and object map, the manifest, buffers filled whole):
// there they save 10–25 % of a scan or save of an object-dense file. The
// scan's window and read-back cache, the same few MiB whatever the file, take
// ordinary pages: huge ones saved nothing more there and cost a large file of
// few objects a few per cent (bench/huge_pages.py).
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace ostrel {

// At least `bytes` bytes, suitably aligned for any type; throws std::bad_alloc.
void* allocate_large(std::size_t bytes);
// Gives back what allocate_large(bytes) returned, with the same `bytes`.
void free_large(void* memory, std::size_t bytes) noexcept;
// Gives the whole pages of [offset, offset + length) of what allocate_large(bytes)
// returned back to the system, where they came from it (see LargeBuffer::discard).
void discard_large(void* memory, std::size_t bytes, std::size_t offset,
                   std::size_t length) noexcept;

// An owned block from allocate_large, not initialised.
class LargeBuffer {
  public:
    LargeBuffer() = default;
    explicit LargeBuffer(std::size_t bytes)
        : data_(static_cast<char*>(allocate_large(bytes))), size_(bytes) {}
    LargeBuffer(LargeBuffer&& other) noexcept : data_(other.data_), size_(other.size_) {
        other.data_ = nullptr;
        other.size_ = 0;
    }
    LargeBuffer& operator=(LargeBuffer&& other) noexcept {
        if (this != &other) {
            free_large(data_, size_);
            data_ = other.data_;
            size_ = other.size_;
            other.data_ = nullptr;
            other.size_ = 0;
        }
        return *this;
    }
    LargeBuffer(const LargeBuffer&) = delete;
    LargeBuffer& operator=(const LargeBuffer&) = delete;
    ~LargeBuffer() { free_large(data_, size_); }

    char* data() const { return data_; }
    std::size_t size() const { return size_; }
    // Gives the memory of whole pages in [offset, offset + length) back to the
    // system: they read as zeros afterwards. Nothing for a buffer small enough
    // to come from the heap.
    void discard(std::size_t offset, std::size_t length) {
        discard_large(data_, size_, offset, length);
    }

  private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
};

template <class T>
struct LargeAllocator {
    using value_type = T;
    LargeAllocator() = default;
    template <class U>
    LargeAllocator(const LargeAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(allocate_large(n * sizeof(T)));
    }
    void deallocate(T* memory, std::size_t n) noexcept { free_large(memory, n * sizeof(T)); }

    template <class U>
    friend bool operator==(const LargeAllocator&, const LargeAllocator<U>&) noexcept {
        return true;
    }
};

// A vector whose large buffers get huge pages.
template <class T>
using LargeVector = std::vector<T, LargeAllocator<T>>;

}  // namespace ostrel
