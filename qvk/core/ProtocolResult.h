#pragma once

#include <memory>
#include <string>

namespace qvk::core {

namespace xml {
class XmlObject;
}

// The decoded response of a command (task file, completion entry, sense data,
// mailbox status). The name is the protocol the result belongs to, such as "NVME".
class ProtocolResult {
public:
    explicit ProtocolResult(std::string name);
    virtual ~ProtocolResult();

    std::string getName() const;

    virtual std::unique_ptr<ProtocolResult> clone() const = 0;
    virtual std::string toString() const = 0;
    // The caller owns the returned element.
    virtual std::unique_ptr<xml::XmlObject> toXmlObject() const = 0;
    // Copies the name.
    virtual void copyFrom(const ProtocolResult& other);

protected:
    ProtocolResult(const ProtocolResult& other) = default;
    ProtocolResult& operator=(const ProtocolResult& other) = default;

private:
    std::string name;
};

} // namespace qvk::core
