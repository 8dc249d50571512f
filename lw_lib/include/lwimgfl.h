// LWImageFile: owner of one open binary file stream and the path it was opened with.
#pragma once

#include <cstdio>
#include <string>

class LWImageFile
{
public:
    LWImageFile();
    ~LWImageFile();
    LWImageFile(const LWImageFile &) = delete;
    LWImageFile &operator=(const LWImageFile &) = delete;

    // Modes: 0 "rb", 1 "wb", 2 "w+b", 3 "r+b", 4 "a+b". Only regular files (after following
    // links) are opened; a FIFO or device gives false without blocking.
    bool Open(const std::string &in_path, int in_mode);
    void Close();
    bool IsOpen() const { return m_pFile != nullptr; }
    FILE *GetFile() const { return m_pFile; }
    std::string GetPath() const { return m_szPath; }
    std::string GetFolder() const;
    std::string GetFileName() const;
    std::string GetExtension() const;

private:
    FILE *m_pFile;
    std::string m_szPath;
};
