#pragma once

// One named, ordered list of name and value pairs.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qvk/interfaces/cli/cliframework/ResultBase.h"

namespace cli::framework {

class PropertyListResult : public ResultBase {
public:
    // Copies of a list share its value results.
    using Pair = std::pair<std::string, std::shared_ptr<const ResultBase>>;
    using const_iterator = std::vector<Pair>::const_iterator;

    PropertyListResult();
    PropertyListResult(const PropertyListResult&) = default;
    PropertyListResult& operator=(const PropertyListResult&) = default;

    void insert(const std::string& pairName, const std::string& value);
    // The rendered value of the first pair of that name (ASCII case ignored), or "".
    std::string operator[](const std::string& pairName) const;

    const_iterator propertiesBegin() const { return properties.begin(); }
    const_iterator propertiesEnd() const { return properties.end(); }
    std::size_t size() const { return properties.size(); }

    void setName(const std::string& newName) { name = newName; }
    const std::string& getName() const { return name; }

    std::string outputText() const override;
    std::string outputXml() const override;
    std::string outputEsxXml() const override;
    std::string outputJson() const override;
    std::string outputCSV() const override;

private:
    std::vector<Pair> properties;
    std::string name;
};

} // namespace cli::framework
