#pragma once

// A result shaped as a tree: each object has a name, named values and named children.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qvk/interfaces/cli/cliframework/ResultBase.h"

namespace cli::framework {

class ObjectResult : public ResultBase {
public:
    ObjectResult() = default;
    ObjectResult(const ObjectResult&) = delete;
    ObjectResult& operator=(const ObjectResult&) = delete;

    // Takes the child over and names it; a missing child is ignored.
    void insert(const std::string& childName, std::unique_ptr<ObjectResult> child);
    void insert(const std::string& propertyName, const std::string& value);

    // An object with an empty name is a top object.
    void setRoot(const std::string& newName) { name = newName; }
    const std::string& getName() const { return name; }

    std::string outputText() const override;
    std::string outputXml() const override;
    std::string outputEsxXml() const override;
    std::string outputJson() const override;
    std::string outputCSV() const override;

    // The JSON lines of this object's properties.
    void OutputPropertyJson(std::string& json) const;

private:
    std::string name;
    std::vector<std::unique_ptr<ObjectResult>> children;
    std::vector<std::pair<std::string, std::unique_ptr<ResultBase>>> properties;
};

} // namespace cli::framework
