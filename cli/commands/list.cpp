// list: one line per entry, as text, CSV or JSON.

#include "archive/checks.h"
#include "archive/program_host.h"
#include "archive/table.h"
#include "cli/command.h"
#include "cli/output.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <deque>
#include <future>
#include <memory>
#include <thread>

namespace qbcli {

namespace {

struct ListOptions {
    std::string archive;
    Format format = Format::Text;
    std::vector<std::string> globs;
    bool quiet = false;
};

int countWidth(std::int64_t n) {
    int width = 1;
    for (; n >= 10; n /= 10)
        ++width;
    return width;
}

constexpr int kNumberWidth = 11;

// One piece of the listing, and which patterns matched in it.
struct ListPiece {
    std::string text;
    std::vector<char> hits; // by pattern
};

// One piece of the listing, records numbered from first on. Every JSON object is preceded by
// ",\n"; the caller drops the comma before the very first.
ListPiece listPiece(const ListOptions& options, const std::vector<qb::EntryRecord>& records,
                    std::int64_t first, int indexWidth) {
    ListPiece piece;
    piece.hits.assign(options.globs.size(), 0);
    // CSV is for programs, so names stay exact; one shown on a terminal could retitle it or
    // worse, so there its control characters are shown as '?'.
    const auto csvStyle = qb::isTerminal(1) ? Out::NameStyle::CsvShown : Out::NameStyle::Csv;
    std::string& text = piece.text;
    {
        Out out(&text);
        std::int64_t index = first;
        for (const qb::EntryRecord& record : records) {
            const std::int64_t i = index++;
            if (!options.globs.empty()) {
                const std::string name = listedName(record);
                bool any = false;
                for (std::size_t g = 0; g < options.globs.size(); ++g)
                    if ((!any || !piece.hits[g]) && globMatch(options.globs[g], name)) {
                        any = true;
                        piece.hits[g] = 1;
                    }
                if (!any)
                    continue;
            }
            switch (options.format) {
            case Format::Text:
                out.right(i, indexWidth) << " ";
                out.name(record.name, Out::NameStyle::Text, int(qb::kNameSize)) << " ";
                out.right(record.size, kNumberWidth) << " ";
                out.right(record.offset, kNumberWidth) << "\n";
                break;
            case Format::Csv:
                out << i << ",";
                out.name(record.name, csvStyle) << "," << std::int64_t{record.size} << ","
                                                << std::int64_t{record.offset} << "\n";
                break;
            case Format::Json:
                out << ",\n{\"index\":" << i << ",\"name\":";
                out.name(record.name, Out::NameStyle::Json)
                    << ",\"size\":" << std::int64_t{record.size}
                    << ",\"offset\":" << std::int64_t{record.offset} << "}";
                break;
            }
        }
    }
    return piece;
}

int runList(const ListOptions& options) {
    requireUsable(options.globs);
    const std::string path = inputFile(options.archive, kKeptArchive);
    qb::CheckedFile archive;
    openForReading(archive, path);
    std::optional<qb::TableReader> reader;
    reader.emplace(archive);
    refuseNegativeCount(reader->header(), path);

    Out out(path);
    Progress progress("listing", options.quiet);
    const std::int64_t total = reader->recordsInFile();
    const int indexWidth = std::max(countWidth(total), 1);
    if (options.format == Format::Text) {
        out.left("", indexWidth - 1) << "# ";
        out.left("Name", int(qb::kNameSize)) << " ";
        out.left("", kNumberWidth - 4) << "Size ";
        out.left("", kNumberWidth - 6) << "Offset\n";
    } else if (options.format == Format::Csv) {
        out << "index,name,size,offset\n";
    } else {
        out << "[";
    }

    // The table is read here in pieces and each piece is written out as text on a thread of its
    // own, a bounded number in flight, then written in order: memory stays flat at any count.
    constexpr std::size_t kPiece = 1 << 14;
    const std::size_t inFlight = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
    std::deque<std::future<ListPiece>> pieces;
    bool first = true;
    std::vector<char> matched(options.globs.size(), 0);
    const auto writeOldest = [&] {
        ListPiece piece = pieces.front().get();
        pieces.pop_front();
        for (std::size_t g = 0; g < matched.size(); ++g)
            matched[g] |= piece.hits[g];
        std::string& text = piece.text;
        if (first && !text.empty()) {
            first = false;
            if (options.format == Format::Json)
                text.erase(0, 1);
        }
        out << text;
    };
    std::optional<std::string> failed;
    std::int64_t index = 0;
    while (true) {
        std::vector<qb::EntryRecord> records;
        records.reserve(kPiece);
        qb::EntryRecord record;
        try {
            while (records.size() < kPiece && reader->next(record))
                records.push_back(record);
        } catch (const qb::Failure& failure) {
            // Every complete record is listed; the rest of the table is missing.
            failed = failure.text();
        }
        if (records.empty())
            break;
        const std::int64_t start = index + 1;
        index += std::int64_t(records.size());
        pieces.push_back(std::async(std::launch::async, listPiece, std::cref(options),
                                    std::move(records), start, indexWidth));
        if (pieces.size() >= inFlight)
            writeOldest();
        progress.step(index, total);
        if (failed)
            break;
    }
    while (!pieces.empty())
        writeOldest();
    progress.clear();
    if (options.format == Format::Json)
        out << (first ? "]\n" : "\n]\n");
    out.flush();
    int code = 0;
    for (std::size_t g = 0; g < matched.size(); ++g)
        if (!matched[g]) {
            message(path, "No entry matches " + options.globs[g]);
            code = 1;
        }
    if (failed) {
        message(path, *failed);
        return 1;
    }
    return code;
}

} // namespace

void setUpList(CLI::App& app, Chosen& chosen) {
    auto o = std::make_shared<ListOptions>();
    CLI::App* command = app.add_subcommand("list", "One line per entry: index, name, size, offset");
    command->add_option("archive", o->archive, "The CDF archive")->required();
    addFormat(*command, o->format, Formats::All);
    command
        ->add_option("-m,--match", o->globs,
                     "Only entries whose name matches the shell wildcard pattern (repeatable)")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    addQuiet(*command, o->quiet);
    runs(*command, chosen, [o] { return runList(*o); });
}

} // namespace qbcli
