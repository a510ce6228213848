// The assistant skill teaches the server's tools by name: every tool, argument and call it shows
// must be one the real ombrix-mcp declares in its tools/list answer, so the two cannot drift
// apart unnoticed.
#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mcp/mcp_test_support.h"

namespace ombrix::mcp::test {
namespace {

using nlohmann::json;

// Tool name -> its input schema, as the server declares them.
using Tools = std::map<std::string, json>;

Tools declaredTools() {
    const std::vector<json> responses =
        exchange({}, {R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"});
    Tools tools;
    if (responses.size() != 1) return tools;
    for (const json& tool : responses[0]["result"]["tools"]) {
        tools[tool["name"].get<std::string>()] = tool["inputSchema"];
    }
    return tools;
}

std::string skillText() {
    std::ifstream file(OMBRIX_SKILL_FILE);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

bool isSnakeCase(const std::string& word) {
    static const std::regex pattern("[a-z][a-z0-9]*(_[a-z0-9]+)+");
    return std::regex_match(word, pattern);
}

bool isArgumentOfAnyTool(const std::string& word, const Tools& tools) {
    for (const auto& [name, schema] : tools) {
        if (schema["properties"].contains(word)) return true;
    }
    return false;
}

// Words written like identifiers (lower_case_with_underscores) outside paths and file names must
// name a tool or an argument.
void checkIdentifiers(const std::string& text, const Tools& tools,
                      std::vector<std::string>& problems) {
    static const std::regex word("[A-Za-z0-9_./-]+");
    for (std::sregex_iterator it(text.begin(), text.end(), word), end; it != end; ++it) {
        const std::string token = it->str();
        if (isSnakeCase(token) && !tools.contains(token) && !isArgumentOfAnyTool(token, tools)) {
            problems.push_back("unknown name " + token);
        }
    }
}

// The arguments between a call's parentheses, split at the commas outside strings and arrays;
// `end` is set past the closing parenthesis.
std::vector<std::string> splitArguments(const std::string& text, std::size_t start,
                                        std::size_t& end) {
    std::vector<std::string> arguments(1);
    int depth = 0;
    bool quoted = false;
    for (end = start; end < text.size(); ++end) {
        const char c = text[end];
        if (quoted) {
            if (c == '\\' && end + 1 < text.size()) arguments.back() += text[end++];
            if (c == '"') quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '[') {
            ++depth;
        } else if (c == ']') {
            --depth;
        } else if (c == ')' && depth == 0) {
            ++end;
            break;
        } else if (c == ',' && depth == 0) {
            arguments.emplace_back();
            continue;
        }
        arguments.back() += c;
    }
    return arguments;
}

std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \n");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \n") - first + 1);
}

// Whether `value`, as written in a call, fits the property's schema; "..." stands for any value.
bool fitsSchema(const std::string& value, const json& schema) {
    if (value == "...") return true;
    const std::string type = schema.value("type", "");
    if (type == "string") return value.size() >= 2 && value.front() == '"' && value.back() == '"';
    if (type == "integer") return std::regex_match(value, std::regex("-?[0-9]+"));
    if (type == "boolean") return value == "true" || value == "false";
    if (type != "array" || value.empty() || value.front() != '[') return false;
    const json allowed = schema["items"].value("enum", json::array());
    static const std::regex item("\"([^\"]*)\"");
    for (std::sregex_iterator it(value.begin(), value.end(), item), end; it != end; ++it) {
        if (!allowed.empty() &&
            std::find(allowed.begin(), allowed.end(), (*it)[1].str()) == allowed.end()) {
            return false;
        }
    }
    return true;
}

// Every call written as tool(argument=value, ...) names a tool, only its arguments, values of
// their types, and all of its required arguments.
void checkCalls(const std::string& text, const Tools& tools, std::vector<std::string>& problems) {
    static const std::regex callStart("([a-z][a-z0-9_]*)\\(");
    for (std::sregex_iterator it(text.begin(), text.end(), callStart), end; it != end; ++it) {
        const std::string name = (*it)[1].str();
        if (!isSnakeCase(name)) continue;
        const auto tool = tools.find(name);
        if (tool == tools.end()) {
            problems.push_back("call of unknown tool " + name);
            continue;
        }
        const json& properties = tool->second["properties"];
        std::size_t close = 0;
        std::set<std::string> given;
        for (const std::string& argument :
             splitArguments(text, it->position() + it->length(), close)) {
            const std::size_t equals = argument.find('=');
            const std::string key = trimmed(argument.substr(0, equals));
            if (equals == std::string::npos || !properties.contains(key)) {
                problems.push_back(name + " has no argument " + trimmed(argument));
                continue;
            }
            given.insert(key);
            if (!fitsSchema(trimmed(argument.substr(equals + 1)), properties[key])) {
                problems.push_back(name + ": " + trimmed(argument) + " does not fit its type");
            }
        }
        for (const json& required : tool->second["required"]) {
            if (!given.contains(required.get<std::string>())) {
                problems.push_back(name + " call without " + required.get<std::string>());
            }
        }
    }
}

// The value an optional argument takes when a call leaves it out, as its declaration states it:
// its "default", or "Default N" in its description; empty when it states none (filter_log's
// max_results).
std::string declaredDefault(const json& schema) {
    if (schema.contains("default")) return schema["default"].dump();
    static const std::regex stated("Default (-?[0-9]+)");
    const std::string description = schema.value("description", "");
    std::smatch match;
    return std::regex_search(description, match, stated) ? match[1].str() : "";
}

bool isPlaceholder(const std::string& value) {
    return value == "..." || value == "[...]";
}

// Each entry of the list of tools, "- `tool(argument=value, ...)`", reads as the tool's
// signature: a required argument is shown by a placeholder ("..." or "[...]"), never by a value,
// which would read as its default; an optional one by a placeholder or its declared default.
std::vector<std::string> signatureProblemsOf(const std::string& toolList, const Tools& tools) {
    std::vector<std::string> problems;
    static const std::regex entry("(^|\n)- `([a-z_]+)\\(");
    for (std::sregex_iterator it(toolList.begin(), toolList.end(), entry), end; it != end; ++it) {
        const auto tool = tools.find((*it)[2].str());
        if (tool == tools.end()) continue;  // checkCalls reports it
        const json& schema = tool->second;
        std::size_t close = 0;
        for (const std::string& argument :
             splitArguments(toolList, it->position() + it->length(), close)) {
            const std::size_t equals = argument.find('=');
            if (equals == std::string::npos) continue;
            const std::string key = trimmed(argument.substr(0, equals));
            const std::string value = trimmed(argument.substr(equals + 1));
            if (!schema["properties"].contains(key) || isPlaceholder(value)) continue;
            const json& required = schema["required"];
            if (std::find(required.begin(), required.end(), key) != required.end()) {
                problems.push_back(tool->first + ": required " + key + " shown as " + value);
            } else if (const std::string declared = declaredDefault(schema["properties"][key]);
                       !declared.empty() && value != declared) {
                problems.push_back(tool->first + ": " + key + " shown as " + value +
                                   ", not its default");
            }
        }
    }
    return problems;
}

// The skill's section that lists the tools.
std::string toolListOf(const std::string& text) {
    const std::size_t start = text.find("\n## The tools\n");
    if (start == std::string::npos) return "";
    return text.substr(start, text.find("\n## ", start + 1) - start);
}

std::vector<std::string> problemsOf(const std::string& text, const Tools& tools) {
    std::vector<std::string> problems;
    checkIdentifiers(text, tools, problems);
    checkCalls(text, tools, problems);
    return problems;
}

class Skill : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { tools_ = new Tools(declaredTools()); }
    static void TearDownTestSuite() {
        delete tools_;
        tools_ = nullptr;
    }
    static const Tools& tools() { return *tools_; }

  private:
    static inline Tools* tools_ = nullptr;
};

TEST_F(Skill, FrontMatterNamesTheSkillAndSaysWhenToUseIt) {
    const std::string text = skillText();
    ASSERT_EQ(text.rfind("---\n", 0), 0u) << "no front matter";
    const std::size_t close = text.find("\n---\n", 4);
    ASSERT_NE(close, std::string::npos);
    const std::string front = text.substr(4, close - 4);
    EXPECT_NE(front.find("name: ombrix\n"), std::string::npos) << front;
    EXPECT_TRUE(std::regex_search(front, std::regex("(^|\n)description: [^\n]{40,}"))) << front;
}

TEST_F(Skill, NamesEveryToolAndOnlyWhatTheServerDeclares) {
    ASSERT_EQ(tools().size(), 7u);
    const std::string text = skillText();
    for (const auto& [name, schema] : tools()) {
        EXPECT_NE(text.find(name + "("), std::string::npos) << name << " is never shown";
    }
    const std::vector<std::string> problems = problemsOf(text, tools());
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
}

TEST_F(Skill, ListsEachToolWithItsRequiredArgumentsAsSuchAndItsDefaults) {
    const std::string list = toolListOf(skillText());
    for (const auto& [name, schema] : tools()) {
        EXPECT_NE(list.find("\n- `" + name + "("), std::string::npos) << name << " is not listed";
    }
    const std::vector<std::string> problems = signatureProblemsOf(list, tools());
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);

    // The check itself finds a required argument shown with a value, and a wrong default.
    const std::vector<std::string> found = signatureProblemsOf(
        "\n- `filter_log(path=..., levels=[\"error\", \"fatal\"], max_results=100)`: x\n"
        "- `tail_log(path=..., count=20)`: y\n- `search_log(path=..., pattern=..., regex=true)`",
        tools());
    EXPECT_EQ(found, (std::vector<std::string>{
                         "filter_log: required levels shown as [\"error\", \"fatal\"]",
                         "tail_log: count shown as 20, not its default",
                         "search_log: regex shown as true, not its default"}));
}

// The check itself finds each kind of drift.
TEST_F(Skill, CheckFindsNamesArgumentsAndValuesTheServerDoesNotKnow) {
    const struct {
        const char* text;
        const char* problem;
    } cases[] = {
        {"use `grep_log` here", "unknown name grep_log"},
        {"then `read_lines(path=..., line=3)`", "read_lines has no argument line=3"},
        {"`search_log(path=..., pattern=\"x\", max_result=5)`",
         "search_log has no argument max_result=5"},
        {"`tail_log(path=\"/a\", count=\"20\")`", "tail_log: count=\"20\" does not fit its type"},
        {"`search_log(path=..., pattern=..., regex=yes)`",
         "search_log: regex=yes does not fit its type"},
        {"`filter_log(path=..., levels=[\"warning\"])`",
         "filter_log: levels=[\"warning\"] does not fit its type"},
        {"`search_log(path=\"/a\")`", "search_log call without pattern"},
        {"`open_log(path=...)`", "call of unknown tool open_log"},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> problems = problemsOf(c.text, tools());
        EXPECT_NE(std::find(problems.begin(), problems.end(), c.problem), problems.end())
            << c.text << " gave " << ::testing::PrintToString(problems);
    }
    const char* clean =
        "`filter_log(path=\"/var/log/a_b.log\", levels=[\"error\", \"fatal\"], max_results=10)` "
        "and `list_logs(directory=...)`, with `left_path`";
    EXPECT_TRUE(problemsOf(clean, tools()).empty()) << clean;
}

}  // namespace
}  // namespace ombrix::mcp::test
