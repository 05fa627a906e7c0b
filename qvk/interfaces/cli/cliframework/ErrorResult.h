#pragma once

// A failed command: an error code, a message and an optional prefix of the message.

#include <cstdint>
#include <string>

#include "qvk/interfaces/cli/cliframework/SimpleResult.h"

namespace cli::framework {

class ErrorResult : public SimpleResult {
public:
    ErrorResult(std::int32_t code, std::string text, std::string detail);

    // "Out of Memory" for code 2, "Syntax Error" for 201, "Error" for every other code;
    // a program's own results may name their codes otherwise.
    virtual std::string getErrorString() const;
    const std::string& getDetail() const { return detail; }

    std::string outputText() const override;
    std::string outputXml() const override;
    std::string outputEsxXml() const override;
    std::string outputJson() const override;
    std::string outputCSV() const override;

protected:
    std::string detail;
};

} // namespace cli::framework
