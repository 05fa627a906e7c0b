#pragma once

#include "qvk/core/Status.h"

// The job interface's own outcomes: the engine's and the job base's refusals.
namespace qvk::interfaces::qvki::job_status {

core::Status invalidJobIdentifier();    // 1, job interface
core::Status noInputXml();              // 2, job interface
core::Status invalidJobName();          // 3, job interface
core::Status jobNotFound();             // 4, job interface
core::Status invalidMethodType();       // 5, job interface
core::Status blockedByRunningJob();     // 9, job interface
core::Status invalidDriveIdentifier();  // 10, job interface
core::Status multipleDevicesSelected(); // 6, feature
core::Status tooManyProperties();       // 37, feature
core::Status propertyHasNoValue();      // 39, feature

} // namespace qvk::interfaces::qvki::job_status
