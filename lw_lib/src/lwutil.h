// Private to the imaging library: byte-order reads and writes, and the owning wrappers of file
// descriptors, folder streams and TurboJPEG handles that give each resource one cleanup path.
#pragma once

#include <cstdint>
#include <dirent.h>
#include <memory>
#include <unistd.h>

namespace lwutil {

inline uint16_t readBE16(const uint8_t *in_p)
{
    return uint16_t(in_p[0] << 8 | in_p[1]);
}

inline uint16_t read16(const uint8_t *in_p, bool in_bigEndian)
{
    return in_bigEndian ? uint16_t(in_p[0] << 8 | in_p[1]) : uint16_t(in_p[1] << 8 | in_p[0]);
}

inline uint32_t read32(const uint8_t *in_p, bool in_bigEndian)
{
    return in_bigEndian
        ? uint32_t(in_p[0]) << 24 | uint32_t(in_p[1]) << 16 | uint32_t(in_p[2]) << 8 | in_p[3]
        : uint32_t(in_p[3]) << 24 | uint32_t(in_p[2]) << 16 | uint32_t(in_p[1]) << 8 | in_p[0];
}

inline void write16(uint8_t *out_p, uint32_t in_value, bool in_bigEndian)
{
    out_p[in_bigEndian ? 0 : 1] = uint8_t(in_value >> 8);
    out_p[in_bigEndian ? 1 : 0] = uint8_t(in_value);
}

inline void write32(uint8_t *out_p, uint32_t in_value, bool in_bigEndian)
{
    for (int i = 0; i < 4; ++i)
        out_p[in_bigEndian ? 3 - i : i] = uint8_t(in_value >> (8 * i));
}

// An owned file descriptor; -1 holds nothing.
class Fd
{
public:
    Fd() = default;
    explicit Fd(int in_fd)
        : m_fd(in_fd)
    { }
    ~Fd() { reset(); }
    Fd(Fd &&in_other) noexcept
        : m_fd(in_other.release())
    { }
    Fd &operator=(Fd &&in_other) noexcept
    {
        if (this != &in_other)
            reset(in_other.release());
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int in_fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = in_fd;
    }

private:
    int m_fd = -1;
};

struct DirCloser
{
    void operator()(DIR *in_dir) const { ::closedir(in_dir); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// TurboJPEG handles and buffers; the deleters are defined where TurboJPEG is linked.
struct TjHandleDeleter
{
    void operator()(void *in_handle) const;
};
using TjHandle = std::unique_ptr<void, TjHandleDeleter>;

struct TjBufferDeleter
{
    void operator()(unsigned char *in_buffer) const;
};
using TjBuffer = std::unique_ptr<unsigned char, TjBufferDeleter>;

} // namespace lwutil
