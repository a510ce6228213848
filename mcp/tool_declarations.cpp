// The seven tool declarations of LogTools, as tools/list sends them.
#include "mcp/log_tools.h"

namespace ombrix::mcp {

namespace {

using json = nlohmann::json;

// Builds one tool entry, whose inputSchema is a JSON Schema for the call's arguments. Each of
// requiredNames has to match a key of `properties` letter for letter, as nothing here compares the
// two.
json declaration(std::string_view name, const char* description, json properties,
                 std::initializer_list<const char*> requiredNames) {
    // Made an array explicitly: a default json is null, and would stay null for a tool without
    // required names.
    json required = json::array();
    for (const char* requiredName : requiredNames) required.push_back(requiredName);
    return {{"name", name},
            {"description", description},
            {"inputSchema",
             {{"type", "object"}, {"properties", std::move(properties)}, {"required", required}}}};
}

// Both pairs of braces matter, here and in the property lists below: a list made up of pairs that
// begin with a string becomes an object, {"type": "string"}, while a single pair would become the
// array ["type", "string"].
json typed(const char* type) {
    return {{"type", type}};
}

json described(const char* type, const char* description) {
    return {{"type", type}, {"description", description}};
}

// In JSON Schema a default is only an annotation and fills nothing in, so the code that reads the
// flag has to supply the same false itself.
json flagDefaultingToFalse() {
    return {{"type", "boolean"}, {"default", false}};
}

// Taken from kAllLogLevels, so the enum offered to clients follows that list and its order.
json levelNames() {
    json names = json::array();
    for (LogLevel level : kAllLogLevels) names.push_back(levelName(level));
    return names;
}

// The order of the push_back calls is the order of the array. Defaults and maximums stand only in
// the description texts, with no "maximum" keyword in the schemas: a max_results of 5000 still
// satisfies the schema, and a limit changed in the tool's code has to be changed in the text by
// hand.
json makeDeclarations() {
    json tools = json::array();
    tools.push_back(declaration(
        "summarize_log",
        "Start here. Returns a cheap overview of a log file: total lines, size, how many lines are "
        "at each level, the first and last line, and the most frequent error messages grouped by "
        "shape. Costs a few hundred tokens regardless of file size — a 5 GB log is fine. Use this "
        "before any other tool so you know what to narrow down to.",
        {{"path", described("string", "Absolute path to the log file.")}}, {"path"}));
    tools.push_back(declaration(
        "search_log",
        "Find lines matching a pattern. Returns at most max_results matches with their 1-based "
        "line numbers, and always reports the true total so you know whether you are seeing all of "
        "them. Use regex=true for patterns; the syntax is RE2 (no backreferences or lookaround). "
        "Prefer a specific pattern and a small max_results over reading ranges of lines.",
        {{"path", typed("string")},
         {"pattern", described("string", "Literal text, or an RE2 regex if regex=true.")},
         {"regex", flagDefaultingToFalse()},
         {"case_sensitive", flagDefaultingToFalse()},
         {"max_results", described("integer", "Default 100, maximum 1000.")},
         {"context_lines", described("integer",
                                     "Unfiltered lines to include either side of each match, like "
                                     "grep -C. Default 0.")}},
        {"path", "pattern"}));
    // Here the pattern is described as a regex outright, with no flag as in search_log. The enum
    // sits under "items" because it limits each element, not the array; a client can ask for
    // "unknown", as the text invites, only if levelNames() yields that name.
    tools.push_back(declaration(
        "filter_log",
        "Return only the lines at the given severity levels, optionally also matching a regex. "
        "This is how you get \"all the errors\" without scanning the file yourself. Levels are "
        "detected heuristically from each line; lines with no recognisable level count as "
        "\"unknown\" and are only included if you ask for them.",
        {{"path", typed("string")},
         {"levels",
          {{"type", "array"},
           {"items", {{"type", "string"}, {"enum", levelNames()}}},
           {"description", "e.g. [\"error\", \"fatal\"]"}}},
         {"pattern",
          described("string", "Optional additional RE2 regex the line must also match.")},
         {"max_results", typed("integer")}},
        {"path", "levels"}));
    tools.push_back(declaration(
        "read_lines",
        "Read a specific window of lines by number, for when you already know where to look — "
        "typically after search_log gave you a line number and you need the surrounding context. "
        "1-based and inclusive of start_line.",
        {{"path", typed("string")},
         {"start_line", described("integer", "1-based.")},
         {"count", described("integer", "Default 50, maximum 1000.")}},
        {"path", "start_line"}));
    // The name comes from a LogTools constant, while the other tools spell theirs out here.
    // Clients send the declared name back to call the tool, so it must stay equal to the one calls
    // are matched against.
    tools.push_back(declaration(
        LogTools::kListLogsName,
        "List the log files in a directory, newest first, with sizes and modification times. Use "
        "this when you have been pointed at a directory rather than a file, or when you need to "
        "work out which of several rotated logs covers the incident. Does not recurse by default.",
        {{"directory", described("string", "Absolute path to a directory.")},
         {"pattern",
          described("string", "Optional substring the filename must contain, e.g. \"nginx\".")},
         {"recursive", flagDefaultingToFalse()},
         {"max_results", described("integer", "Default 100.")}},
        {"directory"}));
    // Going by the figures in the text, two 1 GB logs of 10 million lines each need about 2 GB +
    // 520 MB + 130 MB = 2.65 GB: over a quarter of 8 GB of RAM, but within a quarter of 16 GB.
    tools.push_back(declaration(
        "compare_logs",
        "Compare two log files and report what changed: how many lines were added, removed and "
        "modified, plus the first differing lines with their line numbers. Use this to answer "
        "\"what is different about today's run\" — comparing a failing log against a known-good "
        "one, or a config dump before and after a deploy. Unlike the other tools, which "
        "memory-map the file and do not care how big it is, comparing reads both files into "
        "memory: it needs about their combined size, plus about 26 bytes per line and up to 130 MB "
        "of working space. It refuses pairs that would exceed a quarter of system RAM and tells "
        "you so; narrow them with filter_log first, or search each file separately.",
        {{"left_path", described("string", "The baseline / older file.")},
         {"right_path", described("string", "The changed / newer file.")},
         {"max_results", described("integer", "Differing rows to show. Default 50.")}},
        {"left_path", "right_path"}));
    tools.push_back(declaration(
        "tail_log",
        "The last N lines of the file — where a crash usually is. Cheaper and more direct than "
        "reading a range when you do not yet know the line count.",
        {{"path", typed("string")}, {"count", described("integer", "Default 50, maximum 1000.")}},
        {"path"}));
    return tools;
}

}  // namespace

// Built on the first call and kept until the process ends, so the reference stays valid for
// callers. The language makes the initialization of the static safe against concurrent first
// calls.
const nlohmann::json& LogTools::declarations() {
    static const json tools = makeDeclarations();
    return tools;
}

}  // namespace ombrix::mcp
