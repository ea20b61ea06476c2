#pragma once

#include <sys/resource.h>

// Limits the size of files this process writes for the life of the object, so
// that a test can make a write fail part way (as a full disk would) even when
// it runs as root. SIGXFSZ is ignored meanwhile, so the write just fails.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();

    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool active() const { return m_active; }

private:
    struct rlimit m_previous {};
    void (*m_previousHandler)(int) = nullptr;
    bool m_active = false;
};
