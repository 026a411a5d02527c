#pragma once
// The files a fuzz target works on: a private folder made on first use and removed when the
// program ends, and whole-file reads and writes for comparing bytes.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace fuzz {

class ScratchFolder {
public:
    ScratchFolder() {
        std::error_code error;
        std::string pattern =
            (std::filesystem::temp_directory_path(error) / "quellbrand-fuzz-XXXXXX").string();
        if (error || ::mkdtemp(pattern.data()) == nullptr) {
            std::perror("quellbrand-fuzz: cannot make a scratch folder");
            std::abort();
        }
        m_path = pattern;
    }
    ~ScratchFolder() {
        std::error_code error;
        std::filesystem::remove_all(m_path, error);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// The one folder of this run.
inline const ScratchFolder& scratch() {
    static const ScratchFolder folder;
    return folder;
}

inline std::vector<std::uint8_t> fileBytes(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        std::uint8_t piece[65536];
        std::size_t got;
        while ((got = std::fread(piece, 1, sizeof piece, file)) > 0)
            bytes.insert(bytes.end(), piece, piece + got);
        std::fclose(file);
    }
    return bytes;
}

inline void writeBytes(const std::string& path, const std::uint8_t* data, std::size_t size) {
    if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
        if (size > 0) // an empty vector's data may be null, which fwrite must not get
            std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
}

} // namespace fuzz
