/*
 * Implements the simulated mi.dll behind its one export: MI_Application_InitializeV1 hands out an
 * application whose function table leads to sessions, operations and instances, and each table
 * entry forwards through libraryCall to the MiLibrary methods. Every object a client holds is
 * marked by an id in reserved2, drawn from nextId_ and kept in applications_, sessions_ or
 * operations_. An enumeration or association builds all of its Instance objects at once and stores
 * them in its Operation, and getInstance then walks them. findInstance and getElement can find an
 * instance only while its operation stays open, so a client must keep the enumeration open while
 * it asks for associators of a subsystem it returned. Injected failures in failures_ are used up
 * by fails as the matching calls arrive.
 */
#include "platform/sim/libraries/MiLibrary.h"

#include <algorithm>
#include <string_view>

#include "platform/sim/Machine.h"
#include "platform/sim/devices/Device.h"

namespace platform::sim {

// The client only ever sees a pointer to header; findInstance maps that pointer back to the whole
// Instance. Subsystem instances carry index into subsystems_, and disk instances carry copies of a
// disk's reasons and widened strings, which getElement hands out by pointer.
struct MiLibrary::Instance {
    MI_Instance header{};
    bool subsystem = false;
    bool keysOnly = false;
    std::size_t index = 0; // of the subsystem
    std::vector<MI_Uint16> reasons;
    std::optional<std::u16string> uniqueId;
    std::optional<std::u16string> deviceId;
};

// failure is fixed when the operation starts, and results stays empty when it is set; next is the
// read cursor of getInstance.
struct MiLibrary::Operation {
    MI_Result failure = MI_RESULT_OK;
    std::vector<std::unique_ptr<Instance>> results;
    std::size_t next = 0;
};

namespace {

constexpr std::u16string_view storageNamespace = u"root\\microsoft\\windows\\storage";

// CIM names ignore ASCII case.
bool sameName(const MI_Char* given, std::u16string_view expected)
{
    // A null name never matches, so a missing namespace, class or role is refused.
    if (given == nullptr) {
        return false;
    }
    // Only A to Z are folded, so letters outside ASCII must match exactly.
    const auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
    std::size_t i = 0;
    for (; given[i] != 0; ++i) {
        if (i >= expected.size() || fold(given[i]) != fold(expected[i])) {
            return false;
        }
    }
    // The loop stops at the end of given, and the sizes must then agree: "disk" against "Disk"
    // matches, while "Dis" stops with i 3 against size 4 and fails; a longer given fails inside
    // the loop.
    return i == expected.size();
}

std::u16string widen(const std::string& text)
{
    // Each byte becomes one UTF-16 unit, so the text comes out as written only when it is ASCII.
    return std::u16string(text.begin(), text.end());
}

MI_Result applicationClose(MI_Application* application)
{
    // libraryCall gives back its first argument when it cannot reach the library, so a closed
    // application then reports MI_RESULT_FAILED.
    return libraryCall<MiLibrary>(
        MI_RESULT_FAILED, [&](MiLibrary& library, DeviceEffects&) { return library.closeApplication(application); });
}

MI_Result applicationNewSession(MI_Application* application, const MI_Char*, const MI_Char*, MI_DestinationOptions*,
                                MI_SessionCallbacks*, MI_Instance** extendedError, MI_Session* session)
{
    // Cleared before the call, so the caller never reads a stale pointer, even when the library
    // cannot be reached.
    if (extendedError != nullptr) {
        *extendedError = nullptr;
    }
    return libraryCall<MiLibrary>(
        MI_RESULT_FAILED, [&](MiLibrary& library, DeviceEffects&) { return library.newSession(application, session); });
}

MI_Result sessionClose(MI_Session* session, void*, void (*)(void*))
{
    return libraryCall<MiLibrary>(MI_RESULT_FAILED,
                                  [&](MiLibrary& library, DeviceEffects&) { return library.closeSession(session); });
}

void sessionEnumerateInstances(MI_Session* session, MI_Uint32 flags, MI_OperationOptions*, const MI_Char* namespaceName,
                               const MI_Char* className, MI_Boolean keysOnly, MI_OperationCallbacks* callbacks,
                               MI_Operation* operation)
{
    // The lambda always answers true, so served is false only when libraryCall fell back; the
    // operation is then zeroed so that it carries no table.
    const bool served = libraryCall<MiLibrary>(false, [&](MiLibrary& library, DeviceEffects&) {
        library.enumerateInstances(session, flags, namespaceName, className, keysOnly, callbacks, operation);
        return true;
    });
    if (!served && operation != nullptr) {
        *operation = MI_Operation{};
    }
}

void sessionAssociatorInstances(MI_Session* session, MI_Uint32 flags, MI_OperationOptions*,
                                const MI_Char* namespaceName, const MI_Instance* instanceKeys,
                                const MI_Char* assocClass, const MI_Char* resultClass, const MI_Char* role,
                                const MI_Char* resultRole, MI_Boolean keysOnly, MI_OperationCallbacks* callbacks,
                                MI_Operation* operation)
{
    const bool served = libraryCall<MiLibrary>(false, [&](MiLibrary& library, DeviceEffects&) {
        library.associatorInstances(session, flags, namespaceName, instanceKeys, assocClass, resultClass, role,
                                    resultRole, keysOnly, callbacks, operation);
        return true;
    });
    if (!served && operation != nullptr) {
        *operation = MI_Operation{};
    }
}

MI_Result operationClose(MI_Operation* operation)
{
    return libraryCall<MiLibrary>(
        MI_RESULT_FAILED, [&](MiLibrary& library, DeviceEffects&) { return library.closeOperation(operation); });
}

MI_Result operationGetInstance(MI_Operation* operation, const MI_Instance** instance, MI_Boolean* moreResults,
                               MI_Result* result, const MI_Char** errorMessage, const MI_Instance** completionDetails)
{
    // These outputs are never filled by the library, so they are cleared here on every path.
    if (errorMessage != nullptr) {
        *errorMessage = nullptr;
    }
    if (completionDetails != nullptr) {
        *completionDetails = nullptr;
    }
    // An optional tells apart the library answering and the library being gone, since any
    // MI_Result may be a real answer.
    const auto returned = libraryCall<MiLibrary>(
        std::optional<MI_Result>{}, [&](MiLibrary& library, DeviceEffects&) -> std::optional<MI_Result> {
            return library.getInstance(operation, instance, moreResults, result);
        });
    if (returned) {
        return *returned;
    }
    // The library is gone: the operation ends here.
    if (instance != nullptr) {
        *instance = nullptr;
    }
    if (moreResults != nullptr) {
        *moreResults = MI_FALSE;
    }
    if (result != nullptr) {
        *result = MI_RESULT_FAILED;
    }
    return MI_RESULT_FAILED;
}

MI_Result instanceGetElement(const MI_Instance* self, const MI_Char* name, MI_Value* value, MI_Type* type,
                             MI_Uint32* flags, MI_Uint32*)
{
    return libraryCall<MiLibrary>(MI_RESULT_FAILED, [&](MiLibrary& library, DeviceEffects&) {
        return library.getElement(self, name, value, type, flags);
    });
}

// The tables hand out only the calls the storage provider's clients make; the other slots
// stay empty.
MI_ApplicationFT makeApplicationTable()
{
    MI_ApplicationFT table{};
    table.Close = &applicationClose;
    table.NewSession = &applicationNewSession;
    return table;
}
MI_SessionFT makeSessionTable()
{
    MI_SessionFT table{};
    table.Close = &sessionClose;
    table.EnumerateInstances = &sessionEnumerateInstances;
    table.AssociatorInstances = &sessionAssociatorInstances;
    return table;
}
MI_OperationFT makeOperationTable()
{
    MI_OperationFT table{};
    table.Close = &operationClose;
    table.GetInstance = &operationGetInstance;
    return table;
}
MI_InstanceFT makeInstanceTable()
{
    MI_InstanceFT table{};
    table.GetElement = &instanceGetElement;
    return table;
}
// The objects handed out point at these tables through ft, which is why the tables live for the
// whole program.
const MI_ApplicationFT applicationTable = makeApplicationTable();
const MI_SessionFT sessionTable = makeSessionTable();
const MI_OperationFT operationTable = makeOperationTable();
const MI_InstanceFT instanceTable = makeInstanceTable();

// The only exported entry; flags and application are checked in initialize.
MI_Result initializeApplication(MI_Uint32 flags, const MI_Char*, MI_Instance** extendedError,
                                MI_Application* application)
{
    if (extendedError != nullptr) {
        *extendedError = nullptr;
    }
    return libraryCall<MiLibrary>(
        MI_RESULT_FAILED, [&](MiLibrary& library, DeviceEffects&) { return library.initialize(flags, application); });
}

} // namespace

MiLibrary::MiLibrary(std::vector<StorageSubsystem> subsystems) : subsystems_(std::move(subsystems)) {}

MiLibrary::~MiLibrary() = default;

std::shared_ptr<Library> MiLibrary::load(const JsonReader& description, Machine&)
{
    std::vector<StorageSubsystem> subsystems;
    for (const auto& entry : description.objects("subsystems")) {
        StorageSubsystem subsystem;
        for (const auto& disk : entry.objects("physicalDisks")) {
            PhysicalDisk physical;
            if (disk.has("cannotPoolReason")) {
                // Values are capped at 0xFFFF, so the narrowing to uint16 keeps them whole.
                for (const auto reason : disk.numbers("cannotPoolReason", 0xFFFF)) {
                    physical.cannotPoolReason.push_back(static_cast<std::uint16_t>(reason));
                }
            }
            if (disk.has("uniqueId")) {
                physical.uniqueId = disk.text("uniqueId");
            }
            if (disk.has("deviceId")) {
                physical.deviceId = disk.text("deviceId");
            }
            disk.finish();
            subsystem.physicalDisks.push_back(std::move(physical));
        }
        entry.finish();
        subsystems.push_back(std::move(subsystem));
    }
    return std::make_shared<MiLibrary>(std::move(subsystems));
}

std::vector<LibraryExport> MiLibrary::exports() const
{
    return {{"MI_Application_InitializeV1", exportAddress(&initializeApplication)}};
}

void MiLibrary::save(JsonWriter& out) const
{
    JsonWriter& list = out.array("subsystems");
    for (const auto& subsystem : subsystems_) {
        JsonWriter& disks = list.addObject().array("physicalDisks");
        for (const auto& disk : subsystem.physicalDisks) {
            JsonWriter& entry = disks.addObject();
            // cannotPoolReason is always written, even when empty, while the optional strings are
            // written only when set, so loading the saved output brings back the same null
            // elements.
            entry.set("cannotPoolReason",
                      std::vector<std::uint64_t>(disk.cannotPoolReason.begin(), disk.cannotPoolReason.end()));
            if (disk.uniqueId) {
                entry.set("uniqueId", *disk.uniqueId);
            }
            if (disk.deviceId) {
                entry.set("deviceId", *disk.deviceId);
            }
        }
    }
}

MiLibrary::OpenObjects MiLibrary::open() const
{
    // Counts of ids still in the three stores, so a client that forgets to close something shows
    // here.
    return {static_cast<unsigned>(applications_.size()), static_cast<unsigned>(sessions_.size()),
            static_cast<unsigned>(operations_.size())};
}

// Only the first entry for this call counts, in the order they were added, so a second entry for
// the same call waits until the first is used up. With after 2 the first two calls pass and the
// third fails; result is written only when true is returned.
bool MiLibrary::fails(Call call, MI_Result& result)
{
    const auto found =
        std::find_if(failures_.begin(), failures_.end(), [&](const Failure& failure) { return failure.call == call; });
    if (found == failures_.end()) {
        return false;
    }
    if (found->after > 0) {
        --found->after;
        return false;
    }
    result = found->result;
    failures_.erase(found);
    return true;
}

template <typename Object, typename Table>
MI_Result MiLibrary::opened(Object& object, const Table& table, std::set<ptrdiff_t>& open, Call call)
{
    // Reset first, so an object whose opening failed is left zeroed with a null ft.
    object = Object{};
    MI_Result failure = MI_RESULT_OK;
    if (fails(call, failure)) {
        return failure;
    }
    // One counter serves applications, sessions and operations, and it starts at 1 and is never
    // reused, so no two objects share an id.
    object.reserved2 = nextId_++;
    object.ft = &table;
    open.insert(object.reserved2);
    return MI_RESULT_OK;
}

// The caller has already erased the object, so a close that an injected failure makes fail still
// leaves it closed; a close of something not open uses up no failure.
MI_Result MiLibrary::closed(bool wasOpen, Call call)
{
    if (!wasOpen) {
        return MI_RESULT_INVALID_PARAMETER;
    }
    MI_Result failure = MI_RESULT_OK;
    return fails(call, failure) ? failure : MI_RESULT_OK;
}

MI_Result MiLibrary::initialize(MI_Uint32 flags, MI_Application* application)
{
    // Only flags 0 are accepted.
    if (application == nullptr || flags != 0) {
        return MI_RESULT_INVALID_PARAMETER;
    }
    return opened(*application, applicationTable, applications_, Call::Initialize);
}

MI_Result MiLibrary::closeApplication(MI_Application* application)
{
    return closed(application != nullptr && applications_.erase(application->reserved2) != 0, Call::CloseApplication);
}

MI_Result MiLibrary::newSession(MI_Application* application, MI_Session* session)
{
    // A session needs an open application, but closing the application later leaves its sessions
    // open.
    if (application == nullptr || session == nullptr || applications_.count(application->reserved2) == 0) {
        return MI_RESULT_INVALID_PARAMETER;
    }
    return opened(*session, sessionTable, sessions_, Call::NewSession);
}

MI_Result MiLibrary::closeSession(MI_Session* session)
{
    return closed(session != nullptr && sessions_.erase(session->reserved2) != 0, Call::CloseSession);
}

bool MiLibrary::isSession(const MI_Session* session) const
{
    return session != nullptr && sessions_.count(session->reserved2) != 0;
}

void MiLibrary::startOperation(MI_Operation* operation, MI_Result failure,
                               std::vector<std::unique_ptr<Instance>> results)
{
    auto started = std::make_unique<Operation>();
    started->failure = failure;
    // A failed operation keeps no results, but it still gets an id and a table, so the client must
    // close it; its failure shows at the first getInstance.
    if (failure == MI_RESULT_OK) {
        started->results = std::move(results);
    }
    *operation = MI_Operation{};
    operation->reserved2 = nextId_++;
    operation->ft = &operationTable;
    operations_[operation->reserved2] = std::move(started);
}

void MiLibrary::enumerateInstances(MI_Session* session, MI_Uint32 flags, const MI_Char* namespaceName,
                                   const MI_Char* className, MI_Boolean keysOnly, MI_OperationCallbacks* callbacks,
                                   MI_Operation* operation)
{
    // With no operation there is nowhere to report anything, so the call does nothing.
    if (operation == nullptr) {
        return;
    }
    MI_Result failure = MI_RESULT_OK;
    if (!isSession(session) || flags != 0 || callbacks != nullptr) {
        failure = MI_RESULT_INVALID_PARAMETER; // only synchronous operations are served
    } else if (!sameName(namespaceName, storageNamespace)) {
        failure = MI_RESULT_INVALID_NAMESPACE;
    } else if (!sameName(className, u"MSFT_StorageSubSystem")) {
        failure = MI_RESULT_INVALID_CLASS;
    } else {
        // An injected failure is used up only by a call that passed every check.
        fails(Call::EnumerateInstances, failure);
    }
    std::vector<std::unique_ptr<Instance>> results;
    // One instance per subsystem; when failure is set startOperation drops them.
    for (std::size_t i = 0; i < subsystems_.size(); ++i) {
        auto instance = std::make_unique<Instance>();
        instance->header.ft = &instanceTable;
        instance->subsystem = true;
        instance->keysOnly = keysOnly != MI_FALSE;
        instance->index = i;
        results.push_back(std::move(instance));
    }
    startOperation(operation, failure, std::move(results));
}

const MiLibrary::Instance* MiLibrary::findInstance(const MI_Instance* instance) const
{
    // A linear search over every open operation: once an operation is closed its instances can no
    // longer be found, by getElement or as an associator's instanceKeys.
    for (const auto& [id, operation] : operations_) {
        for (const auto& result : operation->results) {
            if (&result->header == instance) {
                return result.get();
            }
        }
    }
    return nullptr;
}

void MiLibrary::associatorInstances(MI_Session* session, MI_Uint32 flags, const MI_Char* namespaceName,
                                    const MI_Instance* instanceKeys, const MI_Char* assocClass,
                                    const MI_Char* resultClass, const MI_Char* role, const MI_Char* resultRole,
                                    MI_Boolean keysOnly, MI_OperationCallbacks* callbacks, MI_Operation* operation)
{
    if (operation == nullptr) {
        return;
    }
    // A null or unknown instanceKeys gives null here and fails as a wrong parameter; a disk
    // instance fails the same way through its subsystem flag.
    const Instance* subsystem = findInstance(instanceKeys);
    MI_Result failure = MI_RESULT_OK;
    // Wrong roles are a wrong parameter too, found after the namespace and the classes.
    // NOLINTNEXTLINE(bugprone-branch-clone)
    if (!isSession(session) || flags != 0 || callbacks != nullptr || subsystem == nullptr || !subsystem->subsystem) {
        failure = MI_RESULT_INVALID_PARAMETER;
    } else if (!sameName(namespaceName, storageNamespace)) {
        failure = MI_RESULT_INVALID_NAMESPACE;
    } else if (!sameName(assocClass, u"MSFT_StorageSubsystemToPhysicalDisk") ||
               !sameName(resultClass, u"MSFT_PhysicalDisk")) {
        failure = MI_RESULT_INVALID_CLASS;
    } else if (!sameName(role, u"StorageSubsystem") || !sameName(resultRole, u"PhysicalDisk")) {
        failure = MI_RESULT_INVALID_PARAMETER;
    } else {
        fails(Call::AssociatorInstances, failure);
    }
    std::vector<std::unique_ptr<Instance>> results;
    // The subsystem index is used only on success, which the checks above reach only with a
    // subsystem instance.
    if (failure == MI_RESULT_OK) {
        for (const auto& disk : subsystems_[subsystem->index].physicalDisks) {
            auto instance = std::make_unique<Instance>();
            instance->header.ft = &instanceTable;
            instance->keysOnly = keysOnly != MI_FALSE;
            instance->reasons = disk.cannotPoolReason;
            if (disk.uniqueId) {
                instance->uniqueId = widen(*disk.uniqueId);
            }
            if (disk.deviceId) {
                instance->deviceId = widen(*disk.deviceId);
            }
            results.push_back(std::move(instance));
        }
    }
    startOperation(operation, failure, std::move(results));
}

MI_Result MiLibrary::getInstance(MI_Operation* operation, const MI_Instance** instance, MI_Boolean* moreResults,
                                 MI_Result* result)
{
    // A null output fails without touching the others.
    if (operation == nullptr || instance == nullptr || moreResults == nullptr || result == nullptr) {
        return MI_RESULT_INVALID_PARAMETER;
    }
    *instance = nullptr;
    *moreResults = MI_FALSE;
    const auto found = operations_.find(operation->reserved2);
    if (found == operations_.end()) {
        *result = MI_RESULT_INVALID_PARAMETER;
        return MI_RESULT_INVALID_PARAMETER;
    }
    Operation& running = *found->second;
    // A failed operation repeats its failure on every read and delivers no instance.
    if (running.failure != MI_RESULT_OK) {
        *result = running.failure;
        return running.failure;
    }
    MI_Result failure = MI_RESULT_OK;
    // An injected failure still moves the cursor, so the instance it would have delivered is lost.
    const bool failed = fails(Call::GetInstance, failure);
    // The last instance comes with the final result; an empty operation delivers none.
    if (running.next < running.results.size()) {
        const Instance& next = *running.results[running.next++];
        if (!failed) {
            *instance = &next.header;
        }
    }
    *moreResults = running.next < running.results.size() ? MI_TRUE : MI_FALSE;
    *result = failure;
    return failure;
}

MI_Result MiLibrary::closeOperation(MI_Operation* operation)
{
    // Erasing destroys the operation's instances, so every instance pointer and element string
    // handed out from it stops being valid.
    return closed(operation != nullptr && operations_.erase(operation->reserved2) != 0, Call::CloseOperation);
}

MI_Result MiLibrary::getElement(const MI_Instance* self, const MI_Char* name, MI_Value* value, MI_Type* type,
                                MI_Uint32* flags)
{
    const Instance* instance = findInstance(self);
    // self must be an instance of an open operation.
    if (instance == nullptr || name == nullptr || value == nullptr) {
        return MI_RESULT_INVALID_PARAMETER;
    }
    MI_Result failure = MI_RESULT_OK;
    if (fails(Call::GetElement, failure)) {
        return failure;
    }
    if (instance->subsystem || instance->keysOnly) {
        return MI_RESULT_NO_SUCH_PROPERTY; // the disk's key is its object id, which is not served
    }
    MI_Value answer{};
    MI_Type answerType = MI_STRING;
    MI_Uint32 answerFlags = 0;
    const auto text = [&](const std::optional<std::u16string>& element) {
        if (element) {
            // The string points into the instance itself, so it stays valid only while its
            // operation is open; a missing element gives MI_FLAG_NULL with a zeroed value.
            answer.string = const_cast<MI_Char*>(element->c_str());
        } else {
            answerFlags = MI_FLAG_NULL;
        }
    };
    if (sameName(name, u"CannotPoolReason")) {
        answerType = MI_UINT16A;
        // A disk with no reasons answers an array of size 0.
        answer.uint16a.data = const_cast<MI_Uint16*>(instance->reasons.data());
        answer.uint16a.size = static_cast<MI_Uint32>(instance->reasons.size());
    } else if (sameName(name, u"UniqueId")) {
        text(instance->uniqueId);
    } else if (sameName(name, u"DeviceId")) {
        text(instance->deviceId);
    } else {
        return MI_RESULT_NO_SUCH_PROPERTY;
    }
    *value = answer;
    if (type != nullptr) {
        *type = answerType;
    }
    if (flags != nullptr) {
        *flags = answerFlags;
    }
    return MI_RESULT_OK;
}

} // namespace platform::sim
