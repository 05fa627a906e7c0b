// The Windows Management Infrastructure client interface (mi.dll): the application,
// session, operation and instance objects with their function tables, and the inline
// calls that go through those tables. Only the initialiser is exported by name; a program
// loads mi.dll at run time and binds it with GetProcAddress.
#pragma once

#include <cstddef>

#include "platform/win32/Types.h"

#define MI_CALL

// Fixed-width aliases; the size asserts at the end of the header depend on these widths, and
// MI_Uint64 needs unsigned long long to be 64 bits.
typedef unsigned char MI_Boolean;
typedef unsigned char MI_Uint8;
typedef unsigned short MI_Uint16;
typedef unsigned int MI_Uint32;
typedef int MI_Sint32;
typedef unsigned long long MI_Uint64;
// A UTF-16 code unit, as Windows' wchar_t.
typedef char16_t MI_Char;

constexpr MI_Boolean MI_FALSE = 0;
constexpr MI_Boolean MI_TRUE = 1;

// Only the results this code names are listed, and the numbering has gaps (8 to 11 and 14 to 26
// are absent), so a switch over MI_Result needs a default branch.
typedef enum _MI_Result {
    MI_RESULT_OK = 0,
    MI_RESULT_FAILED = 1,
    MI_RESULT_ACCESS_DENIED = 2,
    MI_RESULT_INVALID_NAMESPACE = 3,
    MI_RESULT_INVALID_PARAMETER = 4,
    MI_RESULT_INVALID_CLASS = 5,
    MI_RESULT_NOT_FOUND = 6,
    MI_RESULT_NOT_SUPPORTED = 7,
    MI_RESULT_NO_SUCH_PROPERTY = 12,
    MI_RESULT_TYPE_MISMATCH = 13,
    MI_RESULT_SERVER_LIMITS_EXCEEDED = 27
} MI_Result;

// Each array type is its scalar type plus 16: MI_UINT16 (3) becomes MI_UINT16A (19) and MI_STRING
// (13) becomes MI_STRINGA (29). So type & 16 marks an array and type & 15 gives its element type.
typedef enum _MI_Type {
    MI_BOOLEAN = 0,
    MI_UINT8 = 1,
    MI_SINT8 = 2,
    MI_UINT16 = 3,
    MI_SINT16 = 4,
    MI_UINT32 = 5,
    MI_SINT32 = 6,
    MI_UINT64 = 7,
    MI_SINT64 = 8,
    MI_REAL32 = 9,
    MI_REAL64 = 10,
    MI_CHAR16 = 11,
    MI_DATETIME = 12,
    MI_STRING = 13,
    MI_REFERENCE = 14,
    MI_INSTANCE = 15,
    MI_BOOLEANA = 16,
    MI_UINT8A = 17,
    MI_SINT8A = 18,
    MI_UINT16A = 19,
    MI_SINT16A = 20,
    MI_UINT32A = 21,
    MI_SINT32A = 22,
    MI_UINT64A = 23,
    MI_SINT64A = 24,
    MI_REAL32A = 25,
    MI_REAL64A = 26,
    MI_CHAR16A = 27,
    MI_DATETIMEA = 28,
    MI_STRINGA = 29,
    MI_REFERENCEA = 30,
    MI_INSTANCEA = 31
} MI_Type;

// An element flag: the element has no value.
constexpr MI_Uint32 MI_FLAG_NULL = 0x20000000;

// The incomplete type lets MI_Value and the function tables hold MI_Instance pointers before the
// full definition further down.
struct _MI_Instance;
typedef struct _MI_Instance MI_Instance;
typedef struct _MI_Session MI_Session;
typedef struct _MI_Operation MI_Operation;
typedef struct _MI_Application MI_Application;
// Objects the storage scan passes only as null.
typedef struct _MI_DestinationOptions MI_DestinationOptions;
// Left incomplete: code can hold and pass pointers to these but never create or inspect one.
typedef struct _MI_SessionCallbacks MI_SessionCallbacks;
typedef struct _MI_OperationOptions MI_OperationOptions;
typedef struct _MI_OperationCallbacks MI_OperationCallbacks;
typedef struct _MI_ClassDecl MI_ClassDecl;

// Eight 32-bit fields, 32 bytes, the same size MI_Interval reaches with its padding; utc is the
// only signed field.
typedef struct _MI_Timestamp {
    MI_Uint32 year;
    MI_Uint32 month;
    MI_Uint32 day;
    MI_Uint32 hour;
    MI_Uint32 minute;
    MI_Uint32 second;
    MI_Uint32 microseconds;
    MI_Sint32 utc;
} MI_Timestamp;

// The three padding fields bring the struct from 20 to 32 bytes, matching MI_Timestamp, so the
// union in MI_Datetime is 32 bytes whichever member holds the value.
typedef struct _MI_Interval {
    MI_Uint32 days;
    MI_Uint32 hours;
    MI_Uint32 minutes;
    MI_Uint32 seconds;
    MI_Uint32 microseconds;
    MI_Uint32 __padding1;
    MI_Uint32 __padding2;
    MI_Uint32 __padding3;
} MI_Interval;

typedef struct _MI_Datetime {
    // The only field telling which member of u holds the value; the union itself carries no tag.
    MI_Uint32 isTimestamp;
    union {
        MI_Timestamp timestamp;
        MI_Interval interval;
    } u;
} MI_Datetime;

// A pointer and a 32-bit count, padded to 16 bytes with 8-byte pointers; MI_StringA has the same
// shape.
typedef struct _MI_Uint16A {
    MI_Uint16* data;
    MI_Uint32 size;
} MI_Uint16A;

typedef struct _MI_StringA {
    MI_Char** data;
    MI_Uint32 size;
} MI_StringA;

// The value of an element, by its MI_Type (the members the storage scan reads; the
// date-time member gives the union its size).
typedef union _MI_Value {
    MI_Boolean boolean;
    MI_Uint8 uint8;
    MI_Uint16 uint16;
    MI_Uint32 uint32;
    MI_Uint64 uint64;
    // The largest member: 4 bytes of isTimestamp plus a 32-byte union make 36, and the 8-byte
    // alignment of the pointer members rounds MI_Value up to the 40 bytes asserted below.
    MI_Datetime datetime;
    MI_Char* string;
    MI_Instance* instance;
    MI_Uint16A uint16a;
    MI_StringA stringa;
} MI_Value;

// A function-table slot the storage scan never calls.
typedef void(MI_CALL* MI_UnusedFunction)(void);

// Slots sit in table order, unused ones included; removing or reordering any slot moves GetElement
// off the twelfth position (offset 11 pointers) that the assert below checks.
typedef struct _MI_InstanceFT {
    MI_UnusedFunction Clone;
    MI_Result(MI_CALL* Destruct)(MI_Instance* self);
    MI_Result(MI_CALL* Delete)(MI_Instance* self);
    MI_UnusedFunction IsA;
    MI_Result(MI_CALL* GetClassName)(const MI_Instance* self, const MI_Char** className);
    MI_UnusedFunction SetNameSpace;
    MI_UnusedFunction GetNameSpace;
    MI_UnusedFunction GetElementCount;
    MI_UnusedFunction AddElement;
    MI_UnusedFunction SetElement;
    MI_UnusedFunction SetElementAt;
    // Reports one element by name through value, type and flags; when flags has MI_FLAG_NULL set,
    // the element has no value and value should not be read.
    MI_Result(MI_CALL* GetElement)(const MI_Instance* self, const MI_Char* name, MI_Value* value, MI_Type* type,
                                   MI_Uint32* flags, MI_Uint32* index);
    MI_UnusedFunction GetElementAt;
    MI_UnusedFunction ClearElement;
    MI_UnusedFunction ClearElementAt;
    MI_UnusedFunction GetServerName;
    MI_UnusedFunction SetServerName;
    MI_UnusedFunction GetClass;
} MI_InstanceFT;

// Three pointers before ft put it at offset 24, and the four reserved words pad the object to 64
// bytes; both sizes are asserted below for 8-byte pointers.
struct _MI_Instance {
    const MI_ClassDecl* classDecl;
    const MI_Char* serverName;
    const MI_Char* nameSpace;
    const MI_InstanceFT* ft;
    ptrdiff_t reserved[4];
};

// GetInstance is the fourth slot (offset 3 pointers), so Close, Cancel and GetSession must stay
// ahead of it in this order.
typedef struct _MI_OperationFT {
    MI_Result(MI_CALL* Close)(MI_Operation* operation);
    MI_UnusedFunction Cancel;
    MI_UnusedFunction GetSession;
    MI_Result(MI_CALL* GetInstance)(MI_Operation* operation, const MI_Instance** instance, MI_Boolean* moreResults,
                                    MI_Result* result, const MI_Char** errorMessage,
                                    const MI_Instance** completionDetails);
    MI_UnusedFunction GetIndication;
    MI_UnusedFunction GetClass;
} MI_OperationFT;

// Three 8-byte words with ft last at offset 16. A value-initialised operation has a null ft, which
// the wrappers below treat as an operation without a table.
struct _MI_Operation {
    MI_Uint64 reserved1;
    ptrdiff_t reserved2;
    const MI_OperationFT* ft;
};

// EnumerateInstances must sit at slot 7 and AssociatorInstances at slot 9, so the unused slots
// before them keep their places.
typedef struct _MI_SessionFT {
    MI_Result(MI_CALL* Close)(MI_Session* session, void* completionContext,
                              void(MI_CALL* completionCallback)(void* completionContext));
    MI_UnusedFunction GetApplication;
    MI_UnusedFunction GetInstance;
    MI_UnusedFunction ModifyInstance;
    MI_UnusedFunction CreateInstance;
    MI_UnusedFunction DeleteInstance;
    MI_UnusedFunction Invoke;
    // Returns nothing, so its outcome can only be read from the operation it fills in.
    void(MI_CALL* EnumerateInstances)(MI_Session* session, MI_Uint32 flags, MI_OperationOptions* options,
                                      const MI_Char* namespaceName, const MI_Char* className, MI_Boolean keysOnly,
                                      MI_OperationCallbacks* callbacks, MI_Operation* operation);
    MI_UnusedFunction QueryInstances;
    void(MI_CALL* AssociatorInstances)(MI_Session* session, MI_Uint32 flags, MI_OperationOptions* options,
                                       const MI_Char* namespaceName, const MI_Instance* instanceKeys,
                                       const MI_Char* assocClass, const MI_Char* resultClass, const MI_Char* role,
                                       const MI_Char* resultRole, MI_Boolean keysOnly, MI_OperationCallbacks* callbacks,
                                       MI_Operation* operation);
    MI_UnusedFunction ReferenceInstances;
    MI_UnusedFunction Subscribe;
    MI_UnusedFunction GetClass;
    MI_UnusedFunction EnumerateClasses;
    MI_UnusedFunction TestConnection;
} MI_SessionFT;

// Same three-word layout as MI_Operation and MI_Application; the wrappers use only ft.
struct _MI_Session {
    MI_Uint64 reserved1;
    ptrdiff_t reserved2;
    const MI_SessionFT* ft;
};

// Eleven slots in all, as asserted below; NewSession is the second.
typedef struct _MI_ApplicationFT {
    MI_Result(MI_CALL* Close)(MI_Application* application);
    MI_Result(MI_CALL* NewSession)(MI_Application* application, const MI_Char* protocol, const MI_Char* destination,
                                   MI_DestinationOptions* options, MI_SessionCallbacks* callbacks,
                                   MI_Instance** extendedError, MI_Session* session);
    MI_UnusedFunction NewHostedProvider;
    MI_UnusedFunction NewInstance;
    MI_UnusedFunction NewDestinationOptions;
    MI_UnusedFunction NewOperationOptions;
    MI_UnusedFunction NewSubscriptionDeliveryOptions;
    MI_UnusedFunction NewSerializer;
    MI_UnusedFunction NewDeserializer;
    MI_UnusedFunction NewInstanceFromClass;
    MI_UnusedFunction NewClass;
} MI_ApplicationFT;

struct _MI_Application {
    MI_Uint64 reserved1;
    ptrdiff_t reserved2;
    const MI_ApplicationFT* ft;
};

// The one export bound by name.
typedef MI_Result(MI_CALL* MI_Application_InitializeV1Function)(MI_Uint32 flags, const MI_Char* applicationID,
                                                                MI_Instance** extendedError,
                                                                MI_Application* application);

// These layout asserts hold only with 8-byte pointers and ptrdiff_t, so the header builds for
// 64-bit targets only. They also stop a slot or field change from silently shifting offsets shared
// with the loaded library.
static_assert(sizeof(MI_Value) == 40);
static_assert(sizeof(MI_Instance) == 64 && offsetof(MI_Instance, ft) == 24);
static_assert(sizeof(MI_Application) == 24 && offsetof(MI_Application, ft) == 16);
static_assert(sizeof(MI_Session) == 24 && sizeof(MI_Operation) == 24);
// Offsets count pointer-sized slots from zero: GetElement at 11 is the twelfth entry of
// MI_InstanceFT.
static_assert(offsetof(MI_InstanceFT, GetElement) == 11 * sizeof(void*));
static_assert(offsetof(MI_OperationFT, GetInstance) == 3 * sizeof(void*));
static_assert(offsetof(MI_SessionFT, EnumerateInstances) == 7 * sizeof(void*));
static_assert(offsetof(MI_SessionFT, AssociatorInstances) == 9 * sizeof(void*));
static_assert(sizeof(MI_ApplicationFT) == 11 * sizeof(void*));

// The calls through the function tables. An object without a table answers
// MI_RESULT_INVALID_PARAMETER; an operation without one has no more results.
inline MI_Result MI_Application_Close(MI_Application* application)
{
    // Calls through the table only when both the object and its table are non-null; otherwise
    // nothing is called and MI_RESULT_INVALID_PARAMETER is returned.
    return application != nullptr && application->ft != nullptr ? application->ft->Close(application)
                                                                : MI_RESULT_INVALID_PARAMETER;
}

inline MI_Result MI_Application_NewSession(MI_Application* application, const MI_Char* protocol,
                                           const MI_Char* destination, MI_DestinationOptions* options,
                                           MI_SessionCallbacks* callbacks, MI_Instance** extendedError,
                                           MI_Session* session)
{
    // A null application or table returns before session is written, so the caller's session keeps
    // whatever it held before.
    if (application == nullptr || application->ft == nullptr) {
        return MI_RESULT_INVALID_PARAMETER;
    }
    return application->ft->NewSession(application, protocol, destination, options, callbacks, extendedError, session);
}

inline MI_Result MI_Session_Close(MI_Session* session, void* completionContext,
                                  void(MI_CALL* completionCallback)(void* completionContext))
{
    // completionContext and completionCallback pass through unchanged; with no table the callback
    // is never invoked.
    return session != nullptr && session->ft != nullptr
               ? session->ft->Close(session, completionContext, completionCallback)
               : MI_RESULT_INVALID_PARAMETER;
}

// With no table, a non-null operation is value-initialised, so its ft is null and a later
// MI_Operation_GetInstance or MI_Operation_Close on it answers MI_RESULT_INVALID_PARAMETER without
// calling through what the caller's object held. If operation is null as well, nothing happens.
inline void MI_Session_EnumerateInstances(MI_Session* session, MI_Uint32 flags, MI_OperationOptions* options,
                                          const MI_Char* namespaceName, const MI_Char* className, MI_Boolean keysOnly,
                                          MI_OperationCallbacks* callbacks, MI_Operation* operation)
{
    if (session != nullptr && session->ft != nullptr) {
        session->ft->EnumerateInstances(session, flags, options, namespaceName, className, keysOnly, callbacks,
                                        operation);
    } else if (operation != nullptr) {
        *operation = MI_Operation{};
    }
}

inline void MI_Session_AssociatorInstances(MI_Session* session, MI_Uint32 flags, MI_OperationOptions* options,
                                           const MI_Char* namespaceName, const MI_Instance* instanceKeys,
                                           const MI_Char* assocClass, const MI_Char* resultClass, const MI_Char* role,
                                           const MI_Char* resultRole, MI_Boolean keysOnly,
                                           MI_OperationCallbacks* callbacks, MI_Operation* operation)
{
    // Same fallback as MI_Session_EnumerateInstances: without a table the operation is zeroed, so
    // reading results from it ends at once.
    if (session != nullptr && session->ft != nullptr) {
        session->ft->AssociatorInstances(session, flags, options, namespaceName, instanceKeys, assocClass, resultClass,
                                         role, resultRole, keysOnly, callbacks, operation);
    } else if (operation != nullptr) {
        *operation = MI_Operation{};
    }
}

// Without a table, *moreResults becomes MI_FALSE, so a loop that reads while moreResults is true
// stops after one call. *result and the return value are both MI_RESULT_INVALID_PARAMETER;
// instance, errorMessage and completionDetails are left untouched.
inline MI_Result MI_Operation_GetInstance(MI_Operation* operation, const MI_Instance** instance,
                                          MI_Boolean* moreResults, MI_Result* result, const MI_Char** errorMessage,
                                          const MI_Instance** completionDetails)
{
    if (operation != nullptr && operation->ft != nullptr) {
        return operation->ft->GetInstance(operation, instance, moreResults, result, errorMessage, completionDetails);
    }
    if (moreResults != nullptr) {
        *moreResults = MI_FALSE;
    }
    if (result != nullptr) {
        *result = MI_RESULT_INVALID_PARAMETER;
    }
    return MI_RESULT_INVALID_PARAMETER;
}

inline MI_Result MI_Operation_Close(MI_Operation* operation)
{
    // A zeroed operation from the enumerate fallbacks reaches this branch and is not closed
    // through any table.
    return operation != nullptr && operation->ft != nullptr ? operation->ft->Close(operation)
                                                            : MI_RESULT_INVALID_PARAMETER;
}

inline MI_Result MI_Instance_GetElement(const MI_Instance* self, const MI_Char* name, MI_Value* value, MI_Type* type,
                                        MI_Uint32* flags, MI_Uint32* index)
{
    // value, type, flags and index are written only by the table's GetElement; on the null
    // fallback they keep their previous contents, so check the returned MI_Result first.
    return self != nullptr && self->ft != nullptr ? self->ft->GetElement(self, name, value, type, flags, index)
                                                  : MI_RESULT_INVALID_PARAMETER;
}
