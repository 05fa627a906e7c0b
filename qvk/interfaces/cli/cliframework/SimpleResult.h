/*
 * Declares a result holding one message, given at construction, that every output form renders.
 * The text field is protected so derived results can reach it.
 */
#pragma once

// A result that is one message.

#include <string>

#include "qvk/interfaces/cli/cliframework/ResultBase.h"

namespace cli::framework {

class SimpleResult : public ResultBase {
public:
    explicit SimpleResult(std::string text);

    std::string outputText() const override;
    std::string outputXml() const override;
    std::string outputEsxXml() const override;
    std::string outputJson() const override;
    std::string outputCSV() const override;

    const std::string& getText() const { return text; }

protected:
    std::string text;
};

} // namespace cli::framework
