// "load": lists the drives, asks before each one, sends one firmware job per drive and
// prints a banner with its outcome.
#include <iostream>
#include <map>

#include "marlux/ConsoleCloseGuard.h"
#include "marlux/ToolConstants.h"
#include "marlux/ToolErrorResult.h"
#include "marlux/VoraxSSDFeature.h"
#include "qvk/core/Device.h"
#include "qvk/core/DeviceManager.h"
#include "qvk/core/Logging.h"
#include "qvk/core/Properties.h"
#include "qvk/core/Status.h"
#include "qvk/core/StatusCodes.h"
#include "qvk/core/Strings.h"
#include "qvk/core/XmlConverter.h"
#include "qvk/core/XmlElement.h"
#include "qvk/interfaces/cli/cliframework/CliFrameworkConstants.h"
#include "qvk/interfaces/cli/cliframework/ObjectResult.h"
#include "qvk/interfaces/cli/cliframework/SimpleResult.h"
#include "qvk/interfaces/cli/cliframework/SyntaxErrorResult.h"
#include "qvk/interfaces/qvki/interface/JobRequest.h"
#include "qvk/interfaces/qvki/interface/QVKInterface.h"

namespace marlux::voraxssd {

namespace {

namespace properties = qvk::core::properties;
namespace strings = qvk::core::strings;
using qvk::core::xml::XmlElement;
using qvk::core::xml::XmlObject;

// Printed around the outcome of each drive's update unless output is silent.
constexpr char kBannerRule[] = "=================================================";
constexpr char kSuccessBanner[] = "            S U C C E S S             ";
constexpr char kFailedBanner[] = "            F A I L E D               ";

// The command's property names for the firmware slot and the commit action.
constexpr char kSlot[] = "Slot";
constexpr char kAction[] = "Action";

void printLine(const std::string& text)
{
    // Flushed at once, so each line is out before a prompt or a long job starts.
    std::cout << text << '\n' << std::flush;
}

std::string valueOf(const std::map<std::string, std::string>& given, const std::string& key)
{
    const auto found = given.find(key);
    // A missing key reads as an empty string, which callers cannot tell apart from an empty value.
    return found == given.end() ? std::string() : found->second;
}

// The values of one "Property" child of an object's own properties named so; the count of
// such children decides whether the value counts ("exactly one").
std::vector<std::string> ownPropertyValues(const XmlElement& object, const std::string& name)
{
    std::vector<std::string> values;
    if (const auto* element = dynamic_cast<const XmlObject*>(&object)) {
        for (const auto& property : element->properties) {
            // Only the object's own properties are searched, not those of nested objects.
            if (property->getAttribute("name") == name) {
                values.push_back(property->getAttribute("value"));
            }
        }
    }
    return values;
}

bool oneValue(const XmlElement& object, const std::string& name, std::string& value)
{
    const std::vector<std::string> values = ownPropertyValues(object, name);
    // Zero or several matches leave value untouched and return false.
    if (values.size() != 1) {
        return false;
    }
    value = values.front();
    return true;
}

// "Slot" 1-7, "Action" 0-3, "NoReset" true or false: anything else is refused before a
// prompt is shown or a command sent.
std::unique_ptr<cli::framework::ResultBase> checkFirmwareProperties(const cli::framework::ParsedCommand& parsed)
{
    // A value counts only if it parses as a whole base-10 number within the bounds: "8" fails for
    // Slot, "0" passes for Action, and text that does not parse fails.
    const auto inRange = [](const std::string& text, std::uint64_t low, std::uint64_t high) {
        const auto value = strings::toWholeUint64(text, 10);
        return value && *value >= low && *value <= high;
    };
    const std::string noReset = properties::NoReset().getKey();
    for (const auto& [property, value] : parsed.properties) {
        // Any property other than these three is accepted as given.
        const bool valid = property == kSlot     ? inRange(value, 1, 7)
                           : property == kAction ? inRange(value, 0, 3)
                           : property == noReset
                               ? strings::equals(value, "true", true) || strings::equals(value, "false", true)
                               : true;
        // The first bad value stops the command with a syntax error naming that property and
        // value.
        if (!valid) {
            return std::make_unique<cli::framework::SyntaxErrorBadValueResult>(cli::framework::TokenType::Property,
                                                                               property, value);
        }
    }
    return nullptr;
}

} // namespace

bool VoraxSSDFeature::shouldUpdateDevice(const XmlObject&)
{
    // Every listed drive qualifies for an update in this feature.
    return true;
}

VoraxSSDFeature::Result VoraxSSDFeature::confirmUpdate()
{
    // Returns null to go ahead, or a "Cancelled" result.
    return askYesNo({"WARNING! You have selected to update the drives firmware! ", "Proceed with the update?"});
}

VoraxSSDFeature::Result VoraxSSDFeature::askYesNo(const ConfirmationPrompt& prompt)
{
    // Standard error is tied to standard output, which is flushed before the prompt.
    std::cerr << prompt.warning << std::endl;
    std::cerr << prompt.question << " (Y|N): " << std::flush;
    // Only the first character of the answer counts, so "yes" proceeds while "no", an empty line
    // or end of input cancels.
    const std::istream::int_type answer = std::cin.get();
    // The rest of the line is discarded so the next drive's prompt reads a fresh answer.
    if (answer != std::istream::traits_type::eof() && answer != '\n') {
        std::cin.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    if (answer == 'Y' || answer == 'y') {
        return nullptr;
    }
    return std::make_unique<cli::framework::SimpleResult>("Cancelled");
}

VoraxSSDFeature::Result VoraxSSDFeature::loadFirmware(const cli::framework::ParsedCommand& parsed)
{
    // Property values are checked before any drive is listed or any prompt is shown.
    if (Result refused = checkFirmwareProperties(parsed)) {
        return refused;
    }
    std::string selector;
    getDeviceSelector(parsed, selector);

    // Every drive is listed whatever was selected; the selection is applied to this listing below.
    const auto listing = qvk::interfaces::qvki::createJobRequest(name, "GetProperties", "");
    for (const std::string& key : propertyKeys) {
        qvk::interfaces::qvki::addRequestedProperty(*listing, qvk::core::Property(key, "", "string"));
    }
    qvk::interfaces::qvki::Job* identity = nullptr;
    jobInterface->runJob(*listing, identity);
    std::unique_ptr<XmlElement> response = qvk::core::xml::makeObject();
    if (Result error = receiveResponse(identity, response)) {
        return error;
    }
    // A non-numeric selector is looked up as an id, serial number or CSMI identifiers and replaced
    // by the drive's index; a numeric one is used as an index as it stands.
    if (!selector.empty() && !strings::isNumeric(selector)) {
        if (Result error = resolveDeviceSelector(selector)) {
            return error;
        }
    }

    // Ordered by the index texts, so "10" comes before "2".
    std::map<std::string, std::unique_ptr<XmlObject>> groups;
    std::map<std::string, std::string> listedSerials;
    // Each chosen drive gets a group of its own, keyed by its index text and holding a copy of its
    // listing; a repeated index replaces the earlier group.
    const auto addGroup = [&](const std::string& index, const XmlElement& drive) {
        auto group = qvk::core::xml::makeObject();
        group->objects.push_back(drive.clone());
        groups[index] = std::move(group);
        std::string serial;
        oneValue(drive, properties::SerialNumber().getKey(), serial);
        listedSerials[index] = serial;
    };
    // A response that is not an XmlObject has no children and selects nothing.
    static const qvk::core::xml::XmlElements none;
    const auto* root = dynamic_cast<const XmlObject*>(response.get());
    for (const auto& output : root != nullptr ? root->objects : none) {
        const auto* drives = dynamic_cast<const XmlObject*>(output.get());
        // Only "output" children hold drives; any other child is skipped.
        if (drives == nullptr || !strings::equals(output->getAttribute("category"), "output", true)) {
            continue;
        }
        std::string lastIndex;
        for (const auto& drive : drives->objects) {
            std::string index;
            // A drive without exactly one Index property can never be selected or updated.
            if (!oneValue(*drive, properties::Index().getKey(), index)) {
                continue;
            }
            lastIndex = index;
            // With no selector every indexed drive is added. With a selector, the loop stops at
            // the first drive whose index text equals it.
            if (selector.empty()) {
                addGroup(index, *drive);
                continue;
            }
            if (index == selector) {
                addGroup(index, *drive);
                break;
            }
        }
        // Selecting one component of a multi-component device updates every component.
        const auto selected = groups.find(lastIndex);
        // The rest of the pass only adds sibling components. It runs only when a drive was
        // selected and found and no firmware source was given.
        if (selector.empty() || parsed.options.contains(cli::framework::SOURCE_OPTION_NAME) ||
            selected == groups.end()) {
            continue;
        }
        const XmlElement& drive = *selected->second->objects.front();
        std::string multi;
        std::string serial;
        // The selected drive must report MultiComponentDevice as exactly "True" and have a dash in
        // its serial.
        if (!oneValue(drive, properties::MultiComponentDevice().getKey(), multi) || multi != "True") {
            continue;
        }
        oneValue(drive, properties::SerialNumber().getKey(), serial);
        const auto dash = serial.find('-');
        if (dash == std::string::npos) {
            continue;
        }
        // The text before the first dash is shared by the components: a selected "AB-1" brings in
        // "AB-2" under its own index.
        const std::string base = serial.substr(0, dash);
        for (const auto& other : drives->objects) {
            std::string otherSerial;
            std::string otherIndex;
            // Drives without a serial, and the selected drive itself, are not added again.
            if (!oneValue(*other, properties::SerialNumber().getKey(), otherSerial) || otherSerial == serial) {
                continue;
            }
            if (otherSerial.compare(0, base.size(), base) == 0 &&
                oneValue(*other, properties::Index().getKey(), otherIndex)) {
                addGroup(otherIndex, *other);
            }
        }
    }
    // A selector that matched nothing fails the command before any drive is touched; with no
    // selector and no drives, null is returned.
    if (!selector.empty() && groups.empty()) {
        const qvk::core::Status invalid = qvk::core::status::invalidDeviceId();
        return std::make_unique<ToolErrorResult>(invalid.code(), invalid.message());
    }

    std::vector<std::int32_t> codes;
    Result last;
    {
        // The Close item stays disabled until every drive in the loop has been handled.
        const ConsoleCloseGuard closeGuard;
        for (auto& [index, group] : groups) {
            // Each drive's result is printed and logged only when the next drive starts; the last
            // one is returned for the caller to print.
            if (last) {
                const std::string text = last->output();
                if (!silent) {
                    printLine(text);
                }
                QVK_LOG_DEBUG << text;
                last.reset();
            }
            // A null result, from a drive passed over, adds no code.
            last = updateDevice(index, *group, parsed);
            if (last) {
                codes.push_back(last->getErrorCode());
            }
            // The group's copy is released as soon as its drive is done.
            group.reset();
        }
    }
    if (!codes.empty() && last) {
        // The returned result carries a code summarizing every drive's, not only the last drive's.
        last->setErrorCode(SummarizeReturnCode(codes));
    }
    return last;
}

VoraxSSDFeature::Result VoraxSSDFeature::updateDevice(const std::string& index, const XmlObject& group,
                                                      const cli::framework::ParsedCommand& parsed)
{
    {
        // The drive's listing is printed before its prompt, so the user sees which drive the
        // question is about.
        const auto listing = toObjectResult(group);
        listing->setOutputOption(parsed.options);
        if (!silent) {
            printLine(listing->output());
        }
    }
    if (!shouldUpdateDevice(group)) {
        return nullptr;
    }
    Result result;
    // With "-force" there is no prompt; otherwise a refusal is kept in result and stops the update
    // below.
    if (!parsed.options.contains("-force")) {
        result = confirmUpdate();
    }
    const std::string source = valueOf(parsed.options, cli::framework::SOURCE_OPTION_NAME);
    const std::string slot = valueOf(parsed.properties, kSlot);
    const std::string action = valueOf(parsed.properties, kAction);
    const bool hasSlot = parsed.properties.contains(kSlot);
    const bool hasAction = parsed.properties.contains(kAction);
    // Slot=2 alone gives FirmwareActivate, while Slot=2 with a source, or a source alone, gives
    // FirmwareUpdate.
    const std::string jobName =
        hasSlot && !parsed.options.contains(cli::framework::SOURCE_OPTION_NAME) ? "FirmwareActivate" : "FirmwareUpdate";
    const auto request = qvk::interfaces::qvki::createJobRequest(jobName, "Method", index);
    if (hasSlot) {
        qvk::interfaces::qvki::addPropertyValue(*request, properties::FirmwareSlot(), slot);
    }
    // The commit action is sent only with a slot; an action alone is refused below.
    if (hasAction && hasSlot) {
        qvk::interfaces::qvki::addPropertyValue(*request, properties::CommitAction(), action);
    }
    if (parsed.options.contains(cli::framework::SOURCE_OPTION_NAME)) {
        qvk::interfaces::qvki::addPropertyValue(*request, properties::FirmwareFile(), source);
    }
    if (parsed.options.contains("-AllowPowerTransitions")) {
        qvk::interfaces::qvki::addPropertyValue(*request, properties::AllowPowerTransitions(), "true");
    }
    // SkipMembers is sent as true on every request.
    qvk::interfaces::qvki::addPropertyValue(*request, properties::SkipMembers(), "true");
    if (const auto noReset = parsed.properties.find(properties::NoReset().getKey());
        noReset != parsed.properties.end()) {
        qvk::interfaces::qvki::addPropertyValue(*request, properties::NoReset(), noReset->second);
    }
    // This error replaces a cancellation, so it is what the user sees when both apply.
    if (hasAction && !hasSlot) {
        result = std::make_unique<ToolErrorResult>(6, "Must specify slot number with activate action property.");
    }
    if (result) {
        return result;
    }
    // Run after the prompt, so a drive swapped while the user answered receives nothing.
    if (Result refused = checkSameDrive(index, group)) {
        return refused;
    }
    // The drive was identified just now for that check; a scan could number the drives anew.
    for (const auto& property : request->properties) {
        if (property->getAttribute("name") == "Scan") {
            property->attribute("value") = "false";
        }
    }

    if (!silent) {
        printLine("Updating firmware...");
        printLine("");
    }
    qvk::interfaces::qvki::Job* identity = nullptr;
    jobInterface->runJob(*request, identity);
    std::unique_ptr<XmlElement> response = qvk::core::xml::makeObject();
    // Transport or status errors end this drive here, without a banner.
    if (Result error = receiveResponse(identity, response)) {
        return error;
    }
    // The status is the first object inside the first "output" child; an empty output child ends
    // the search with nothing found.
    const XmlElement* statusObject = nullptr;
    if (const auto* root = dynamic_cast<const XmlObject*>(response.get())) {
        for (const auto& child : root->objects) {
            if (strings::equals(child->getAttribute("category"), "output", true)) {
                const auto* output = dynamic_cast<const XmlObject*>(child.get());
                if (output != nullptr && !output->objects.empty()) {
                    statusObject = output->objects.front().get();
                }
                break;
            }
        }
    }
    if (statusObject == nullptr) {
        // No word on the drive is no success: its update counts as not run.
        const qvk::core::Status notRun = qvk::core::status::notRun();
        return std::make_unique<ToolErrorResult>(notRun.code(), notRun.message());
    }
    result = toObjectResult(*statusObject);
    qvk::core::Status status = qvk::core::status::notRun();
    // The status starts as notRun and only a single found status object overwrites it; the error
    // result is dropped because result already carries the code.
    checkResponseStatus(*statusObject, status).reset();
    // Success needs the parsed status to equal a default Status. firmwareUpdateFailed gets the
    // failure banner, and any other status gets no banner.
    if (status == qvk::core::Status()) {
        if (!silent) {
            printLine(result->output());
            printLine(kBannerRule);
            printLine(kSuccessBanner);
            printLine(kBannerRule);
        }
    } else if (status == qvk::core::status::firmwareUpdateFailed()) {
        if (!silent) {
            printLine(kBannerRule);
            printLine(kFailedBanner);
            printLine(kBannerRule);
        }
        std::unique_ptr<XmlElement> multi;
        // The multi-component warning checks the drive as it was listed, not the update's
        // response.
        if (getResponseProperty(properties::MultiComponentDevice().getKey(), group, multi) &&
            strings::equals(multi->getAttribute("value"), "True", true) && !silent) {
            printLine("FAILED UPDATE ASSOCIATED WITH MULTI-COMPONENT DEVICE.");
            printLine("PLEASE ENSURE ALL COMPONENTS ARE UP TO DATE.");
            printLine(kBannerRule);
        }
    }
    return result;
}

// The drive at the index must still be the one listed and confirmed: while the user read
// the prompt, it may have gone or another drive may have taken its place.
VoraxSSDFeature::Result VoraxSSDFeature::checkSameDrive(const std::string& index, const XmlObject& group)
{
    // The listed serial stays empty when the group holds no drive or no single serial.
    std::string listed;
    if (!group.objects.empty()) {
        oneValue(*group.objects.front(), properties::SerialNumber().getKey(), listed);
    }
    // The one drive is asked again; scanning every drive for each one would make a load
    // grow with the square of the drives.
    const auto position = strings::toWholeUint64(index, 10);
    // An index that is not a whole number or exceeds INT32_MAX is not looked up and counts as a
    // different drive.
    const auto device = position && *position <= static_cast<std::uint64_t>(INT32_MAX)
                            ? jobInterface->reidentify(static_cast<std::int32_t>(*position))
                            : nullptr;
    // Compared as the listing wrote it.
    if (device && qvk::core::xml::convert::toXmlProperty(device->getProperty(properties::SerialNumber()))
                          ->getAttribute("value") == listed) {
        // Reached only when the serials match as text; an empty listed serial matches only a drive
        // whose converted serial is also empty.
        return nullptr;
    }
    // Both the log line and the result name the index and the expected serial, and the result says
    // nothing was sent.
    QVK_LOG_ERROR << "Drive " << index << " is no longer the drive listed with serial number " << listed;
    const qvk::core::Status invalid = qvk::core::status::invalidDeviceId();
    return std::make_unique<ToolErrorResult>(invalid.code(), invalid.message() + " Drive " + index +
                                                                 " is no longer the drive listed with serial number " +
                                                                 listed + "; nothing was sent to it.");
}

} // namespace marlux::voraxssd
