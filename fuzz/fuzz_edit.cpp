// Arbitrary bytes as an archive for verify's checks and the rebuilding commands (compact,
// remove, rename, add). Four leading bytes choose the commands' arguments; the rest is the
// archive. The checks must not crash, and each command either refuses with nothing written (the
// archive byte for byte as it was, no file left behind) or leaves exactly the archive a model
// made here from the input's bytes predicts: the header's prefix and reserved word kept, the
// entries in table order with their names and data, laid out contiguously. A backup, when kept,
// holds the old archive and restore brings it back. The whole input is also read as a patch: it
// is refused with a message or read, and what is read is written and read back the same.

#include "require.h"
#include "scratch.h"

#include "archive/cdf_format.h"
#include "archive/checked_file.h"
#include "archive/checks.h"
#include "archive/edit.h"
#include "archive/failure.h"
#include "archive/file_host.h"
#include "archive/names.h"
#include "archive/patch.h"
#include "archive/table.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

using fuzz::fileBytes;
using fuzz::require;
using fuzz::writeBytes;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The system's file calls with syncs skipped: what reaches the disk when is not checked here,
// and a sync per rebuild would slow the target a hundredfold.
class UnsyncedHost final : public qb::FileHost {
public:
    int open(const std::string& path, qb::Access access, Handle& handle) override {
        return real().open(path, access, handle);
    }
    int readAt(Handle handle, std::int64_t position, void* buffer, std::size_t n,
               std::size_t& done) override {
        return real().readAt(handle, position, buffer, n, done);
    }
    int writeAt(Handle handle, std::int64_t position, const void* buffer, std::size_t n,
                std::size_t& done) override {
        return real().writeAt(handle, position, buffer, n, done);
    }
    int copyRange(Handle from, std::int64_t fromPosition, Handle to, std::int64_t toPosition,
                  std::size_t n, std::size_t& done) override {
        return real().copyRange(from, fromPosition, to, toPosition, n, done);
    }
    int size(Handle handle, std::int64_t& size) override { return real().size(handle, size); }
    int truncate(Handle handle, std::int64_t size) override {
        return real().truncate(handle, size);
    }
    int sync(Handle) override { return 0; }
    int close(Handle handle) override { return real().close(handle); }
    int inspectTarget(const std::string& path, qb::SaveTarget& target) override {
        return real().inspectTarget(path, target);
    }
    int openFolder(const std::string& path, Handle& folder) override {
        return real().openFolder(path, folder);
    }
    void closeFolder(Handle folder) override { real().closeFolder(folder); }
    int createTemporary(const std::string& target, Handle& handle, std::string& temporaryPath,
                        const TemporaryPlace& place) override {
        return real().createTemporary(target, handle, temporaryPath, place);
    }
    int publish(Handle handle, const std::string& temporaryPath,
                const std::string& target) override {
        return real().publish(handle, temporaryPath, target);
    }
    int publishNew(Handle handle, const std::string& temporaryPath,
                   const std::string& target) override {
        return real().publishNew(handle, temporaryPath, target);
    }
    int syncFolder(const std::string&) override { return 0; }
    int remove(const std::string& path) override { return real().remove(path); }
    int link(const std::string& existing, const std::string& newPath) override {
        return real().link(existing, newPath);
    }
    bool isSameFile(Handle handle, const std::string& path) override {
        return real().isSameFile(handle, path);
    }
    int lock(Handle handle, qb::Lock kind) override { return real().lock(handle, kind); }
    int identityAt(const std::string& path, qb::FileIdentity& identity) override {
        return real().identityAt(path, identity);
    }
    int stamp(Handle handle, qb::FileStamp& stamp) override { return real().stamp(handle, stamp); }
    int writtenTime(Handle handle, std::int64_t& time) override {
        return real().writtenTime(handle, time);
    }
    int setWrittenTime(Handle handle, std::int64_t time) override {
        return real().setWrittenTime(handle, time);
    }

private:
    static qb::FileHost& real() { return qb::systemFileHost(); }
};

std::int32_t int32At(const Bytes& bytes, std::size_t at) {
    return qb::decodeInt32(bytes.data() + at);
}

void putInt32(Bytes& out, std::int64_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

struct Item {
    qb::NameField name{};
    Bytes data;
};

// The archive as its bytes say, read here without the archive layer.
struct Model {
    bool whole = false; // header and every announced record there, count not negative
    std::vector<qb::EntryRecord> records;
    std::vector<Item> items;         // whole: each entry's name and data, where its data is there
    bool broken = false;             // an entry with a negative field or data past the end
    bool badLayout = false;          // an entry with data over the header, the table or another's
    std::size_t completeRecords = 0; // what a listing shows: the records before a cut

    explicit Model(const Bytes& archive) {
        if (archive.size() < 20)
            return;
        const std::int32_t count = int32At(archive, 12);
        if (count > 0)
            completeRecords = std::min<std::size_t>(std::size_t(count), (archive.size() - 20) / 20);
        for (std::size_t i = 0; i < completeRecords; ++i) {
            qb::EntryRecord record;
            std::copy_n(archive.begin() + std::ptrdiff_t(20 + 20 * i), 12, record.name.begin());
            record.offset = int32At(archive, 20 + 20 * i + 12);
            record.size = int32At(archive, 20 + 20 * i + 16);
            records.push_back(record);
        }
        whole = count >= 0 && completeRecords == std::size_t(count);
        const std::int64_t tableEnd = 20 + 20 * std::int64_t(records.size());
        const auto length = std::int64_t(archive.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            const std::int64_t offset = records[i].offset;
            const std::int64_t size = records[i].size;
            const bool bad = offset < 0 || size < 0 || (size > 0 && offset + size > length);
            broken = broken || bad;
            if (bad || size == 0)
                continue;
            badLayout = badLayout || offset < tableEnd;
            for (std::size_t j = 0; j < i; ++j) {
                const std::int64_t otherOffset = records[j].offset;
                const std::int64_t otherSize = records[j].size;
                if (otherOffset >= 0 && otherSize > 0 && offset < otherOffset + otherSize &&
                    otherOffset < offset + size)
                    badLayout = true;
            }
        }
        for (const qb::EntryRecord& record : records) {
            Item item;
            item.name = record.name;
            if (!broken && record.size > 0)
                item.data.assign(archive.begin() + record.offset,
                                 archive.begin() + record.offset + record.size);
            items.push_back(item);
        }
    }
};

// The archive a rebuild must leave: the old header's prefix and reserved word, the items in
// order, their data behind the table in the same order.
Bytes rebuilt(const Bytes& archive, const std::vector<Item>& items) {
    Bytes out(archive.begin(), archive.begin() + 12);
    putInt32(out, std::int64_t(items.size()));
    out.insert(out.end(), archive.begin() + 16, archive.begin() + 20);
    std::int64_t offset = 20 + 20 * std::int64_t(items.size());
    for (const Item& item : items) {
        out.insert(out.end(), item.name.begin(), item.name.end());
        putInt32(out, offset);
        putInt32(out, std::int64_t(item.data.size()));
        offset += std::int64_t(item.data.size());
    }
    for (const Item& item : items)
        out.insert(out.end(), item.data.begin(), item.data.end());
    return out;
}

std::set<std::string> folderContents() {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(fuzz::scratch().path()))
        names.insert(entry.path().filename().string());
    return names;
}

// verify's checks over the file: every entry the model finds broken is among their findings,
// and every finding names the archive or one of the listed entries.
void verifyChecks(const std::string& path, const Model& model) {
    qb::CheckedFile archive;
    archive.bind(path);
    archive.openForReading();
    qb::Table table;
    try {
        table = qb::readTable(archive);
    } catch (const qb::Failure&) {
        require(model.completeRecords == 0, "verify could not read a table the file holds");
        return;
    }
    require(table.records.size() == model.completeRecords,
            "verify read another number of records than the file holds");
    const std::vector<qb::Finding> findings = qb::checkTable(table);
    std::vector<bool> flagged(table.records.size() + 1, false);
    for (const qb::Finding& finding : findings) {
        require(finding.index >= 0 && std::size_t(finding.index) <= table.records.size() &&
                    finding.other >= 0 && std::size_t(finding.other) <= table.records.size() &&
                    !finding.text.empty(),
                "a finding names no listed entry or says nothing");
        using Kind = qb::Finding::Kind;
        if (finding.kind == Kind::NegativeOffset || finding.kind == Kind::NegativeSize ||
            finding.kind == Kind::PastEnd)
            flagged[std::size_t(finding.index)] = true;
    }
    const auto length = std::int64_t(table.fileLength);
    for (std::size_t i = 0; i < model.records.size(); ++i) {
        const qb::EntryRecord& r = model.records[i];
        const bool bad =
            r.offset < 0 || r.size < 0 || (r.size > 0 && std::int64_t{r.offset} + r.size > length);
        require(bad == flagged[i + 1], "verify judged an entry's range otherwise than its bytes");
    }
}

// A rebuilt archive as verify sees it: nothing out of place.
void requireSoundLayout(const std::string& path) {
    qb::CheckedFile archive;
    archive.bind(path);
    archive.openForReading();
    const qb::Table table = qb::readTable(archive);
    for (const qb::Finding& finding : qb::checkTable(table))
        require(finding.kind == qb::Finding::Kind::DuplicateName ||
                    finding.kind == qb::Finding::Kind::UnfitName,
                "a rebuilt archive has a finding about its layout");
}

struct Command {
    bool refused;             // what the model says the command must do
    std::vector<Item> result; // otherwise
    std::function<void(const qb::EditOptions&)> run;
};

void runCommand(const Command& command, const Bytes& archive, bool backup) {
    const std::string path = fuzz::scratch().file("archive.CDF");
    const std::string bak = qb::rebuildBackupPath(path);
    const std::set<std::string> before = folderContents();
    const auto attempt = [&](bool dryRun) {
        qb::EditOptions options;
        options.dryRun = dryRun;
        options.backup = backup;
        try {
            command.run(options);
            return true;
        } catch (const qb::Failure&) {
            return false;
        }
    };
    writeBytes(path, archive.data(), archive.size());

    const bool planned = attempt(true);
    require(fileBytes(path) == archive && folderContents() == before,
            "a dry run changed the folder");
    require(planned == !command.refused, "a dry run judged the archive otherwise than the model");

    const bool done = attempt(false);
    require(done == !command.refused, "a command judged the archive otherwise than the model");
    if (!done) {
        require(fileBytes(path) == archive, "a refused command changed the archive");
        require(folderContents() == before, "a refused command left a file behind");
        return;
    }
    require(fileBytes(path) == rebuilt(archive, command.result),
            "a rebuilt archive differs from the model's");
    requireSoundLayout(path);
    std::set<std::string> expected = before;
    if (backup) {
        expected.insert(std::filesystem::path(bak).filename().string());
        expected.insert(std::filesystem::path(qb::backupRecordPath(path)).filename().string());
    }
    require(folderContents() == expected, "a rebuild left another set of files than it should");
    if (!backup)
        return;
    require(fileBytes(bak) == archive, "the backup is not the old archive");
    qb::restoreArchive(path, {});
    require(fileBytes(path) == archive && folderContents() == before,
            "restore did not bring back the old archive alone");
}

void readAsPatch(const std::uint8_t* data, std::size_t size) {
    std::vector<qb::PatchStep> steps;
    try {
        steps = qb::parsePatchJson(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const qb::Failure& failure) {
        require(*failure.what() != '\0', "a patch was refused without a word");
        return;
    }
    const std::string written = qb::patchJson(steps);
    require(qb::patchJson(qb::parsePatchJson(written)) == written,
            "a patch read back differs from the one written");
}

bool fitName(const Bytes& name) {
    return !name.empty() && name.size() <= qb::kNameSize &&
           std::find(name.begin(), name.end(), 0) == name.end();
}

qb::NameField field(const Bytes& name) {
    qb::NameField out{};
    std::copy_n(name.begin(), std::min(name.size(), out.size()), out.begin());
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static UnsyncedHost host;
    qb::setFileHost(&host);
    readAsPatch(data, size);
    std::uint8_t choice[4] = {};
    std::memcpy(choice, data, std::min<std::size_t>(size, 4));
    const Bytes archive(data + std::min<std::size_t>(size, 4), data + size);
    const std::int32_t index = choice[0];
    // A name of 0 to 13 bytes from the archive's first ones, so some do not fit.
    const Bytes name(archive.begin(), archive.begin() + std::ptrdiff_t(std::min<std::size_t>(
                                                            choice[1] % 14, archive.size())));
    const std::string nameText = qb::windows1252ToUtf8(std::string(name.begin(), name.end()));
    const Bytes added(archive.end() -
                          std::ptrdiff_t(std::min<std::size_t>(choice[2], archive.size())),
                      archive.end());
    const bool backup = choice[3] & 1;

    const std::string path = fuzz::scratch().file("archive.CDF");
    const std::string addedPath = fuzz::scratch().file("new-entry");
    writeBytes(path, archive.data(), archive.size());
    writeBytes(addedPath, added.data(), added.size());

    const Model model(archive);
    verifyChecks(path, model);

    const bool unusable = !model.whole || model.broken;
    const bool indexed = std::size_t(index) < model.items.size();
    std::vector<Command> commands;
    commands.push_back({unusable || model.badLayout, model.items,
                        [&](const qb::EditOptions& o) { qb::compactArchive(path, o); }});
    {
        std::vector<Item> left = model.items;
        if (indexed)
            left.erase(left.begin() + index);
        commands.push_back({unusable || !indexed, left,
                            [&](const qb::EditOptions& o) { qb::removeEntry(path, index, o); }});
    }
    {
        std::vector<Item> renamed = model.items;
        if (indexed)
            renamed[std::size_t(index)].name = field(name);
        commands.push_back(
            {unusable || !indexed || !fitName(name), renamed,
             [&](const qb::EditOptions& o) { qb::renameEntry(path, index, nameText, o); }});
    }
    {
        // Without a name, add names the entry after its file.
        const std::string fileName = std::filesystem::path(addedPath).filename().string();
        const Bytes usedName = name.empty() ? Bytes(fileName.begin(), fileName.end()) : name;
        std::vector<Item> grown = model.items;
        grown.push_back({field(usedName), added});
        commands.push_back({unusable || !fitName(usedName), grown, [&](const qb::EditOptions& o) {
                                qb::addEntry(path, addedPath, nameText, o);
                            }});
    }
    for (const Command& command : commands)
        runCommand(command, archive, backup);
    qb::setFileHost(nullptr);
    return 0;
}
