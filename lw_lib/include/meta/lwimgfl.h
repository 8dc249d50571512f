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

    // The open modes by number; new modes go at the end.
    enum Mode : int {
        Read = 0, // "rb"
        Write = 1, // "wb"
        ReadWriteNew = 2, // "w+b"
        ReadWrite = 3, // "r+b"
        Append = 4, // "a+b"
    };

    // in_mode is a Mode. Only regular files (after following links) are opened; a FIFO or device
    // gives false without blocking.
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
