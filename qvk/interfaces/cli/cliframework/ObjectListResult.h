#pragma once

// A named, ordered list of property lists, one per object; the one result with a text
// table form.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "qvk/interfaces/cli/cliframework/PropertyListResult.h"

namespace cli::framework {

class ObjectListResult : public ResultBase {
public:
    ObjectListResult();

    // Renames the caller's list to the item name, then keeps a copy of it.
    void insert(const std::string& itemName, PropertyListResult& list);
    std::size_t getCount() const { return items.size(); }

    void setName(const std::string& newName) { name = newName; }
    const std::string& getName() const { return name; }

    std::string outputText() const override;
    std::string outputXml() const override;
    std::string outputEsxXml() const override;
    std::string outputTextTable() const override;
    std::string outputJson() const override;
    std::string outputCSV() const override;

private:
    std::vector<std::pair<std::string, PropertyListResult>> items;
    std::string name;
};

} // namespace cli::framework
