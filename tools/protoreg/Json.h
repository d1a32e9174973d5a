// JSON output: names and lists exact for any name, and the one-line objects
// the commands print, each with "version" and "file" first. The shapes are
// described by the schema installed with the tool (schema/).
#ifndef PROTOREG_TOOLS_PROTOREG_JSON_H
#define PROTOREG_TOOLS_PROTOREG_JSON_H

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace protoreg::tool {

// The version of the JSON shapes, which every object carries.
constexpr int kJsonVersion = 1;

// Writes `text` as a JSON string. Valid UTF-8 passes through; control
// characters are escaped (\n, \t, \r, else \u00XX); any other byte b
// becomes \udcXX (XX = b), so that every name is given exactly.
void WriteJsonString(std::ostream& out, const std::string& text);

// Writes `names` as a JSON array of such strings.
void WriteJsonArray(std::ostream& out, const std::vector<std::string>& names);

// One JSON object on one line, about one file: {"version": 1, "file": FILE,
// then the fields in the order they are added}.
class JsonLine {
  public:
    explicit JsonLine(const std::string& file);

    JsonLine& Add(const char* key, bool value);
    JsonLine& Add(const char* key, long long value);
    JsonLine& Add(const char* key, const std::string& value);
    JsonLine& Add(const char* key, const char* value) { return Add(key, std::string(value)); }
    JsonLine& Add(const char* key, const std::vector<std::string>& names);
    // A value written already as JSON (an object or an array).
    JsonLine& AddJson(const char* key, const std::string& json);

    // The object, closed, with its line break.
    std::string Text() const { return out_.str() + "}\n"; }

  private:
    std::ostream& Key(const char* key);

    std::ostringstream out_;
};

}  // namespace protoreg::tool

#endif  // PROTOREG_TOOLS_PROTOREG_JSON_H
