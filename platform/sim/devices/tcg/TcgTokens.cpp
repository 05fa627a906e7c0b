/*
 * Parses a TCG Core payload into one method call and writes token streams for replies. tokenize
 * turns the bytes into a flat list of atoms and control tokens, dropping Empty bytes. Reader then
 * walks that list with a single cursor, building nested Values and writing any failure text into
 * the caller's problem string. parseMethodCall drives Reader through the fixed call layout.
 * TokenWriter is the reverse path, appending atoms in their shortest form to one byte buffer.
 */
#include "platform/sim/devices/tcg/TcgTokens.h"
#include "wire/Endian.h"

#include <algorithm>

namespace platform::sim::tcg {

namespace {

// Lists inside lists deeper than this are refused rather than followed.
constexpr int maxNesting = 16;

// A lexed token before any structure is applied; only the member matching kind is filled.
struct Token {
    enum class Kind { Integer, Bytes, Control };
    Kind kind = Kind::Integer;
    std::uint64_t integer = 0;
    std::vector<BYTE> bytes;
    BYTE control = 0;
};

// One atom or control token at data[offset]; advances offset.
bool readToken(const BYTE* data, std::size_t size, std::size_t& offset, Token& token, std::string& problem)
{
    const BYTE first = data[offset];
    std::size_t header = 1;
    std::size_t length = 0;
    bool isBytes = false;
    bool isSigned = false;
    if (first <= 0x7F) {
        // Tiny atom: the value is in the byte.
        token.kind = Token::Kind::Integer;
        token.integer = first & 0x3F;
        // Bit 40h marks the tiny atom signed and bit 20h is the top bit of its six-bit value. When
        // both are set the value is negative, so the upper bits become ones: 7Fh reads as 3Fh
        // extended with ones, the bits of -1.
        if ((first & 0x40) != 0 && (first & 0x20) != 0) {
            token.integer |= ~std::uint64_t{0x3F};
        }
        ++offset;
        return true;
    }
    // Short atom 80h–BFh: the byte flag is bit 5, the sign flag is bit 4, and a length of up to 15
    // sits in the low nibble.
    if (first <= 0xBF) {
        isBytes = (first & 0x20) != 0;
        isSigned = (first & 0x10) != 0;
        length = first & 0x0F;
    } else if (first <= 0xDF) {
        header = 2;
        if (size - offset < 2) {
            problem = "a medium atom is cut off";
            return false;
        }
        isBytes = (first & 0x10) != 0;
        isSigned = (first & 0x08) != 0;
        length = (static_cast<std::size_t>(first & 0x07) << 8) | data[offset + 1];
    } else if (first <= 0xE3) {
        header = 4;
        if (size - offset < 4) {
            problem = "a long atom is cut off";
            return false;
        }
        isBytes = (first & 0x02) != 0;
        isSigned = (first & 0x01) != 0;
        length = static_cast<std::size_t>(wire::loadBigEndian(data + offset + 1, 3));
    } else {
        token.kind = Token::Kind::Control;
        token.control = first;
        ++offset;
        return true;
    }
    // The subtraction cannot wrap. Short atoms have offset < size, and medium and long headers
    // were checked above. For example, size 10, offset 6 and a medium header of 2 leave room for
    // at most 2 body bytes.
    if (length > size - offset - header) {
        problem = "an atom runs past the payload";
        return false;
    }
    const BYTE* body = data + offset + header;
    if (isBytes) {
        if (isSigned) {
            problem = "continued byte sequences are not accepted";
            return false;
        }
        token.kind = Token::Kind::Bytes;
        token.bytes.assign(body, body + length);
    } else {
        if (length > 8) {
            problem = "an integer atom of more than 8 bytes";
            return false;
        }
        token.kind = Token::Kind::Integer;
        token.integer = wire::loadBigEndian(body, length);
        // A signed integer shorter than 8 bytes with its top bit set is sign-extended. The 2-byte
        // body FFh 80h becomes FFFF…FF80h, the bits of -128; an 8-byte body already fills the
        // value.
        if (isSigned && length > 0 && length < 8 && (body[0] & 0x80) != 0) {
            token.integer |= ~std::uint64_t{0} << (length * 8);
        }
    }
    offset += header + length;
    return true;
}

bool tokenize(const BYTE* data, std::size_t size, std::vector<Token>& tokens, std::string& problem)
{
    std::size_t offset = 0;
    while (offset < size) {
        // Empty is dropped here. readToken would otherwise turn 0xFF into a control token, which
        // Reader rejects as unexpected.
        if (data[offset] == control::Empty) {
            ++offset;
            continue;
        }
        Token token;
        if (!readToken(data, size, offset, token, problem)) {
            return false;
        }
        tokens.push_back(std::move(token));
    }
    return true;
}

// A cursor over the token list. Every failing method stores its message through fail and returns
// false, so calls chain with && and stop at the first failure.
class Reader {
public:
    Reader(const std::vector<Token>& tokens, std::string& problem) : tokens_(tokens), problem_(problem) {}

    bool atEnd() const { return next_ == tokens_.size(); }
    bool isControl(BYTE token) const
    {
        return !atEnd() && tokens_[next_].kind == Token::Kind::Control && tokens_[next_].control == token;
    }
    bool expect(BYTE token, const char* what)
    {
        if (!isControl(token)) {
            return fail(std::string("expected ") + what);
        }
        ++next_;
        return true;
    }
    bool uid(Uid& out)
    {
        if (atEnd() || tokens_[next_].kind != Token::Kind::Bytes || tokens_[next_].bytes.size() != out.size()) {
            return fail("expected an 8-byte UID");
        }
        std::copy(tokens_[next_].bytes.begin(), tokens_[next_].bytes.end(), out.begin());
        ++next_;
        return true;
    }
    bool value(Value& out, int depth)
    {
        if (atEnd()) {
            return fail("the token stream ends inside a value");
        }
        const Token& token = tokens_[next_];
        if (token.kind == Token::Kind::Integer) {
            out.kind = Value::Kind::Integer;
            out.integer = token.integer;
            ++next_;
            return true;
        }
        if (token.kind == Token::Kind::Bytes) {
            out.kind = Value::Kind::Bytes;
            out.bytes = token.bytes;
            ++next_;
            return true;
        }
        // Integers and byte sequences are accepted at any depth; only opening a list or a name
        // checks the bound.
        if (depth >= maxNesting) {
            return fail("lists nested too deeply");
        }
        if (token.control == control::StartList) {
            ++next_;
            out.kind = Value::Kind::List;
            return list(out.items, depth + 1);
        }
        // A named value is exactly two values and then EndName. The name may itself be any value,
        // so callers check its kind.
        if (token.control == control::StartName) {
            ++next_;
            out.kind = Value::Kind::Name;
            out.items.resize(2);
            return value(out.items[0], depth + 1) && value(out.items[1], depth + 1) &&
                   expect(control::EndName, "EndName");
        }
        return fail("unexpected control token");
    }
    // The elements after a StartList, through its EndList.
    bool list(std::vector<Value>& items, int depth)
    {
        // If EndList never comes, the loop reaches the end of the tokens, and value reports that
        // the stream ended inside a value.
        while (!isControl(control::EndList)) {
            Value item;
            if (!value(item, depth)) {
                return false;
            }
            items.push_back(std::move(item));
        }
        ++next_;
        return true;
    }
    bool fail(const std::string& problem)
    {
        problem_ = problem;
        return false;
    }

private:
    const std::vector<Token>& tokens_;
    std::string& problem_;
    std::size_t next_ = 0;
};

} // namespace

std::optional<MethodCall> parseMethodCall(const BYTE* payload, std::size_t size, std::string& problem)
{
    std::vector<Token> tokens;
    if (!tokenize(payload, size, tokens, problem)) {
        return std::nullopt;
    }
    MethodCall call;
    Reader reader(tokens, problem);
    // End of Session is valid only as the whole payload. Its expect cannot fail after isControl
    // has matched, so the result is not checked.
    if (reader.isControl(control::EndOfSession)) {
        reader.expect(control::EndOfSession, "End of Session");
        if (!reader.atEnd()) {
            problem = "tokens after End of Session";
            return std::nullopt;
        }
        call.endOfSession = true;
        return call;
    }
    // The fixed layout, in order: Call, two UIDs, the parameter list, End of Data, and the opening
    // of the status list. The first step that fails leaves its message in problem.
    if (!reader.expect(control::Call, "Call") || !reader.uid(call.invokingUid) || !reader.uid(call.methodUid) ||
        !reader.expect(control::StartList, "the parameter list") || !reader.list(call.parameters, 1) ||
        !reader.expect(control::EndOfData, "End of Data") || !reader.expect(control::StartList, "the status list")) {
        return std::nullopt;
    }
    std::vector<Value> status;
    if (!reader.list(status, 1)) {
        return std::nullopt;
    }
    for (const Value& code : status) {
        if (code.kind != Value::Kind::Integer) {
            problem = "a status that is not an integer";
            return std::nullopt;
        }
        call.statusList.push_back(code.integer);
    }
    // Exactly three status codes, such as [0, 0, 0], and no tokens after the status list.
    if (call.statusList.size() != 3 || !reader.atEnd()) {
        problem = "the status list is not the last three integers";
        return std::nullopt;
    }
    return call;
}

// The first match wins, so a repeated name yields its earliest value. Parsing always gives a Name
// two items, so items[1] exists.
const Value* namedValue(const std::vector<Value>& parameters, std::uint64_t name)
{
    for (const Value& parameter : parameters) {
        if (parameter.kind == Value::Kind::Name && parameter.items[0].kind == Value::Kind::Integer &&
            parameter.items[0].integer == name) {
            return &parameter.items[1];
        }
    }
    return nullptr;
}

void TokenWriter::integer(std::uint64_t value)
{
    // Values below 64 fit a tiny atom. Larger ones become an unsigned short atom with the fewest
    // bytes: 300 = 012Ch gives 82h 01h 2Ch, and 2^64−1 gives 88h followed by eight FFh bytes.
    if (value < 64) {
        bytes_.push_back(static_cast<BYTE>(value));
        return;
    }
    std::size_t count = 8;
    while (count > 1 && (value >> ((count - 1) * 8)) == 0) {
        --count;
    }
    bytes_.push_back(static_cast<BYTE>(0x80 + count));
    for (std::size_t i = count; i-- > 0;) {
        bytes_.push_back(static_cast<BYTE>(value >> (i * 8)));
    }
}

void TokenWriter::byteSequence(const BYTE* data, std::size_t size)
{
    // The smallest header for the length is chosen. Up to 15 bytes use a short atom (A0h|size). Up
    // to 2047 use a medium atom, so 20 bytes give D0h 14h. Anything longer uses a long atom E2h
    // with a 24-bit length.
    if (size <= 15) {
        bytes_.push_back(static_cast<BYTE>(0xA0 | size));
    } else if (size <= 2047) {
        bytes_.push_back(static_cast<BYTE>(0xD0 | (size >> 8)));
        bytes_.push_back(static_cast<BYTE>(size));
    } else {
        bytes_.push_back(0xE2);
        bytes_.push_back(static_cast<BYTE>(size >> 16));
        bytes_.push_back(static_cast<BYTE>(size >> 8));
        bytes_.push_back(static_cast<BYTE>(size));
    }
    bytes_.insert(bytes_.end(), data, data + size);
}

void TokenWriter::status(BYTE status)
{
    control(control::EndOfData);
    control(control::StartList);
    integer(status);
    integer(0);
    integer(0);
    control(control::EndList);
}

} // namespace platform::sim::tcg
