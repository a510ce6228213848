// compare_logs: what changed from a baseline log to a newer one, through the engine's line diff.
// Unlike the other tools it reads both files into memory, so it checks the engine's estimate
// against its budget first, and has the engine hold that budget while it reads them.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/bridge/engine_bridge.h"
#include "mcp/allowed_folders.h"
#include "mcp/log_source_cache.h"
#include "mcp/log_tools.h"
#include "mcp/mcp_protocol.h"
#include "mcp/tool_arguments.h"
#include "mcp/tool_text.h"

namespace ombrix::mcp {

namespace {

using DiffHandle = std::unique_ptr<ox_diff, decltype(&ox_diff_destroy)>;

constexpr std::uint64_t kNoLine = UINT64_MAX;

// "1 line", "1,234 lines": a count of one in the singular.
std::string linesText(std::uint64_t count) {
    return LogTools::fmt(count) + (count == 1 ? " line" : " lines");
}

struct DiffSide {
    int kind = -1;
    std::uint64_t line = kNoLine;
    std::string text;
};

// One side of a row as text. The engine keeps a byte-order mark on the first line, which is not
// part of the line as the other tools show it.
DiffSide readSide(ox_diff* diff, int side, std::uint64_t row, std::vector<char>& buffer) {
    DiffSide out;
    out.kind = ox_diff_row(diff, side, row, &out.line, buffer.data(), buffer.size());
    if (out.kind < 0) return DiffSide{};
    std::string_view bytes(buffer.data());
    if (out.line == 0 && bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    out.text = repairUtf8(bytes);
    return out;
}

std::optional<std::uint64_t>& budgetOverride() {
    static std::optional<std::uint64_t> budget;
    return budget;
}

std::uint64_t memoryBudget() {
    return budgetOverride().value_or(ox_diff_memory_budget_mb());
}

MCPError tooLarge(std::uint64_t neededMB, std::uint64_t budgetMB) {
    return MCPError(JSONRPC::ErrorCode::invalidParams,
                    "comparing these files would need about " + std::to_string(neededMB) +
                        " MB of memory, over the " + std::to_string(budgetMB) +
                        " MB limit. Comparing reads both files into memory, unlike the "
                        "other tools which map them. Narrow the files with filter_log and compare "
                        "the exported results, or use search_log on each file separately.");
}

void checkMemory(const OpenedFile& left, const OpenedFile& right) {
    std::uint64_t estimate =
        ox_diff_estimated_memory_mb(left.descriptorPath().c_str(), right.descriptorPath().c_str());
    std::uint64_t budget = memoryBudget();
    if (budget < estimate) throw tooLarge(estimate, budget);
}

// How a file was written besides its lines: its encoding and whether it begins with a
// byte-order mark.
struct FileForm {
    int encoding = 0;
    bool mark = false;

    bool operator==(const FileForm&) const = default;

    static FileForm of(ox_diff* diff, int side) {
        FileForm form;
        int mark = 0;
        form.encoding = ox_diff_encoding(diff, side, &mark);
        form.mark = mark != 0;
        return form;
    }
    std::string description() const {
        const char* names[] = {"UTF-8", "UTF-16LE", "UTF-16BE"};
        const std::string name = encoding >= 0 && encoding <= 2 ? names[encoding] : "UTF-8";
        return name + (mark ? " with" : " without") + " a byte-order mark";
    }
};

// What tells two files apart besides their lines, as a clause: "the byte-order mark: the left
// file is …, the right file is …", or "encoding: …" when their encodings differ as well.
std::string formDifference(const FileForm& left, const FileForm& right) {
    return std::string(left.encoding == right.encoding ? "the byte-order mark" : "encoding") +
           ": the left file is " + left.description() + ", the right file is " +
           right.description();
}

// Whether the only difference between the lines of two files is the byte-order mark that begins
// one of them: then the engine's one modified row is their first line.
bool onlyTheMarkDiffers(ox_diff* diff, std::uint64_t added, std::uint64_t removed,
                        std::uint64_t modified) {
    return added == 0 && removed == 0 && modified == 1 && ox_diff_row_differs_by_mark(diff, 0);
}

// Appends the changed rows, at most `max`, to `text` and returns how many were shown. Only the
// hunks are walked: every row outside them is unchanged.
std::uint64_t appendChangedRows(ox_diff* diff, std::uint64_t max, CappedText& text) {
    std::vector<char> buffer(65536);
    const std::uint64_t rows = ox_diff_row_count(diff);
    const std::uint64_t hunks = ox_diff_hunk_count(diff);
    std::uint64_t shown = 0;
    for (std::uint64_t hunk = 0; hunk < hunks && hunk <= INT32_MAX; ++hunk) {
        for (std::uint64_t row = ox_diff_hunk_start(diff, static_cast<std::int32_t>(hunk));
             row < rows; ++row) {
            if (shown >= max) return shown;
            DiffSide left = readSide(diff, 0, row, buffer);
            DiffSide right = readSide(diff, 1, row, buffer);
            if (left.kind == 0 && right.kind == 0) break;
            std::string lines;
            if (left.line != kNoLine && !left.text.empty()) {
                lines += numberedLine("  - ", left.line + 1, left.text);
            }
            if (right.line != kNoLine && !right.text.empty()) {
                lines += numberedLine("  + ", right.line + 1, right.text);
            }
            // The mark is not shown as part of the text, so two lines that read the same say why
            // they count as changed.
            if (ox_diff_row_differs_by_mark(diff, row)) {
                lines += "    (the same text: only the byte-order mark differs)\n";
            }
            if (!text.appendIfFits(lines)) {
                text.append("\n[response size limit reached]\n");
                return shown;
            }
            ++shown;
        }
    }
    return shown;
}

}  // namespace

void setCompareBudgetForTest(std::optional<std::uint64_t> budgetMB) {
    budgetOverride() = budgetMB;
}

ToolResult LogTools::compareLogs(const ToolArguments& arguments) {
    std::optional<std::string> leftPath = arguments.nonEmptyText("left_path");
    std::optional<std::string> rightPath = arguments.nonEmptyText("right_path");
    if (!leftPath || !rightPath) {
        throw MCPError(JSONRPC::ErrorCode::invalidParams,
                       "`left_path` and `right_path` are both required");
    }
    // Both paths are tested against the allowed folders before either file is looked at.
    const AllowedFolders& folders = cache_.folders();
    const std::string leftCanonical = folders.resolve(*leftPath);
    const std::string rightCanonical = folders.resolve(*rightPath);
    const OpenedFile leftFile = folders.openFile(leftCanonical);
    const OpenedFile rightFile = folders.openFile(rightCanonical);
    const std::string left = echoed(leftFile.path());
    const std::string right = echoed(rightFile.path());
    const auto max = static_cast<std::uint64_t>(arguments.count("max_results", 50, 1, 1000));
    checkMemory(leftFile, rightFile);

    // The engine reads the two files that were checked, through their descriptors, and keeps to
    // the budget while it reads them: the estimate judged them from samples.
    const std::uint64_t budget = memoryBudget();
    std::uint64_t needed = 0;
    DiffHandle diff(ox_diff_files_within(leftFile.descriptorPath().c_str(),
                                         rightFile.descriptorPath().c_str(), budget, &needed),
                    &ox_diff_destroy);
    if (!diff && needed > 0) throw tooLarge(needed, budget);
    if (!diff) {
        throw MCPError(JSONRPC::ErrorCode::internalError,
                       "could not compare " + left + " and " + right);
    }
    std::uint64_t added = 0, removed = 0, modified = 0;
    ox_diff_stats(diff.get(), &added, &removed, &modified);
    const FileForm leftForm = FileForm::of(diff.get(), 0);
    const FileForm rightForm = FileForm::of(diff.get(), 1);

    CappedText text;
    text.append("Comparing:\n  left  " + left + "\n  right " + right + "\n\n");
    const bool sameLines = (added == 0 && removed == 0 && modified == 0) ||
                           onlyTheMarkDiffers(diff.get(), added, removed, modified);
    if (sameLines && leftForm == rightForm) {
        text.append("The files are identical (" + linesText(ox_diff_row_count(diff.get())) +
                    ").\n");
        return {text.text(), false};
    }
    if (sameLines) {
        text.append("The files hold the same lines (" + linesText(ox_diff_row_count(diff.get())) +
                    ") and differ only in " + formDifference(leftForm, rightForm) + ".\n");
        return {text.text(), false};
    }
    text.append(fmt(added) + " added, " + fmt(removed) + " removed, " + fmt(modified) +
                " modified across " + std::to_string(ox_diff_hunk_count(diff.get())) +
                " change region(s).\n");
    if (leftForm != rightForm) {
        text.append("The files also differ in " + formDifference(leftForm, rightForm) + ".\n");
    }
    text.append("\n");
    const std::uint64_t shown = appendChangedRows(diff.get(), max, text);
    const std::uint64_t total = added + removed + modified;
    if (shown < total) {
        text.append("\n[showing " + std::to_string(shown) + " of " + fmt(total) + " changes]\n");
    }
    return {text.text(), false};
}

}  // namespace ombrix::mcp
