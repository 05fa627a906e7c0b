// mi.dll, the management infrastructure client, as far as the storage provider's pools go:
// the application, sessions, synchronous operations that enumerate the storage subsystems
// ("MSFT_StorageSubSystem" in root\microsoft\windows\storage) and their physical disks
// (the association "MSFT_StorageSubsystemToPhysicalDisk"), and the elements of a physical
// disk ("CannotPoolReason", "UniqueId", "DeviceId"). Only MI_Application_InitializeV1 is
// exported; everything else is reached through the function tables it hands out.
//
//   {"type": "mi", "name": "mi.dll",
//    "subsystems": [{"physicalDisks": [{"cannotPoolReason": [2], "uniqueId": "...", "deviceId": "8"}]}]}
//
// A disk without "uniqueId" or "deviceId" has that element null.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/sim/services/Libraries.h"
#include "platform/win32/Mi.h"

namespace platform::sim {

class MiLibrary : public Library {
public:
    static constexpr const char* typeName = "mi";

    struct PhysicalDisk {
        std::vector<std::uint16_t> cannotPoolReason;
        std::optional<std::string> uniqueId;
        std::optional<std::string> deviceId;
    };
    struct StorageSubsystem {
        std::vector<PhysicalDisk> physicalDisks;
    };

    enum class Call {
        Initialize,
        NewSession,
        EnumerateInstances,
        AssociatorInstances,
        GetInstance,
        GetElement,
        CloseOperation,
        CloseSession,
        CloseApplication
    };
    // The call fails with result after `after` calls of its kind went through. A failed
    // enumeration or association reports the result at its first instance read; a failed
    // instance read loses the instance it would have delivered.
    struct Failure {
        Call call = Call::Initialize;
        MI_Result result = MI_RESULT_FAILED;
        unsigned after = 0;
    };
    // Objects created and not closed yet.
    struct OpenObjects {
        unsigned applications = 0;
        unsigned sessions = 0;
        unsigned operations = 0;
    };

    explicit MiLibrary(std::vector<StorageSubsystem> subsystems);
    ~MiLibrary() override;
    static std::shared_ptr<Library> load(const JsonReader& description, Machine& machine);

    std::string type() const override { return typeName; }
    std::vector<LibraryExport> exports() const override;
    void save(JsonWriter& out) const override;

    void failNext(Failure failure) { failures_.push_back(failure); }
    OpenObjects open() const;

    // The calls, as the function tables reach them (under the machine's lock).
    MI_Result initialize(MI_Uint32 flags, MI_Application* application);
    MI_Result closeApplication(MI_Application* application);
    MI_Result newSession(MI_Application* application, MI_Session* session);
    MI_Result closeSession(MI_Session* session);
    void enumerateInstances(MI_Session* session, MI_Uint32 flags, const MI_Char* namespaceName,
                            const MI_Char* className, MI_Boolean keysOnly, MI_OperationCallbacks* callbacks,
                            MI_Operation* operation);
    void associatorInstances(MI_Session* session, MI_Uint32 flags, const MI_Char* namespaceName,
                             const MI_Instance* instanceKeys, const MI_Char* assocClass, const MI_Char* resultClass,
                             const MI_Char* role, const MI_Char* resultRole, MI_Boolean keysOnly,
                             MI_OperationCallbacks* callbacks, MI_Operation* operation);
    MI_Result getInstance(MI_Operation* operation, const MI_Instance** instance, MI_Boolean* moreResults,
                          MI_Result* result);
    MI_Result closeOperation(MI_Operation* operation);
    MI_Result getElement(const MI_Instance* self, const MI_Char* name, MI_Value* value, MI_Type* type,
                         MI_Uint32* flags);

private:
    struct Instance;
    struct Operation;

    bool fails(Call call, MI_Result& result);
    // A new object of the library's written to object, unless call is made to fail.
    template <typename Object, typename Table>
    MI_Result opened(Object& object, const Table& table, std::set<ptrdiff_t>& open, Call call);
    // The answer to closing an object that was open (or not).
    MI_Result closed(bool wasOpen, Call call);
    bool isSession(const MI_Session* session) const;
    const Instance* findInstance(const MI_Instance* instance) const;
    // A new operation with these results, or failing with result; written to operation.
    void startOperation(MI_Operation* operation, MI_Result failure, std::vector<std::unique_ptr<Instance>> results);

    std::vector<StorageSubsystem> subsystems_;
    std::vector<Failure> failures_;
    std::set<ptrdiff_t> applications_;
    std::set<ptrdiff_t> sessions_;
    std::map<ptrdiff_t, std::unique_ptr<Operation>> operations_;
    ptrdiff_t nextId_ = 1;
};

} // namespace platform::sim
