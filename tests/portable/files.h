#pragma once
// Files for the portable tests: a private folder, and whole files written and read by name.
// Names are UTF-8, as the file layer takes them, with the host's own separators.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace files {

namespace fs = std::filesystem;

inline fs::path pathOf(const std::string& utf8) {
    return fs::u8path(utf8);
}

inline void write(const std::string& path, const std::string& bytes) {
    std::ofstream out(pathOf(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read(const std::string& path) {
    std::ifstream in(pathOf(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void makeReadOnly(const std::string& path) {
    fs::permissions(pathOf(path),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

// Whether the file layer refuses to write a read-only file here: on Windows it always does; on
// POSIX systems permission bits do not stop root.
inline bool readOnlyRefusesWriting(const std::string& path) {
#if QUELLBRAND_TEST_READ_ONLY_HOLDS
    (void)path;
    return true;
#else
    return !std::ofstream(pathOf(path), std::ios::binary | std::ios::app).is_open();
#endif
}

// A folder of its own in the system's temporary folder, removed with everything in it.
class Folder {
public:
    Folder() {
        std::random_device seed;
        do
            m_path = fs::temp_directory_path() / ("qb-test-" + std::to_string(seed()));
        while (!fs::create_directory(m_path));
    }
    ~Folder() {
        // A read-only file cannot be removed on Windows.
        std::error_code ignored;
        for (const auto& entry : fs::recursive_directory_iterator(m_path, ignored))
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(m_path, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // A path below the folder; '/' in name becomes the host's separator.
    std::string operator()(const std::string& name) const {
        return (m_path / pathOf(name)).make_preferred().u8string();
    }
    std::string path() const { return m_path.u8string(); }

    // How many files in folder carry the name of the file layer's temporary files.
    static int temporaryFilesIn(const std::string& folder) {
        int count = 0;
        for (const auto& entry : fs::directory_iterator(pathOf(folder)))
            count += entry.path().filename().u8string().find("quellbrand") != std::string::npos;
        return count;
    }

private:
    fs::path m_path;
};

} // namespace files
