/*
 * Each function returns a new Status made of a category, a code and its message. Codes 1 to 10 are
 * in the job-interface category. The set-property and device-count refusals reuse the feature
 * category's codes 6, 37 and 39.
 */
#include "qvk/interfaces/qvki/interface/JobStatus.h"

namespace qvk::interfaces::qvki::job_status {

using core::Status;
using core::StatusCategory;

Status invalidJobIdentifier()
{
    return Status(StatusCategory::jobInterface, 1, "Invalid job identifier");
}

Status noInputXml()
{
    return Status(StatusCategory::jobInterface, 2, "No input XML");
}

Status invalidJobName()
{
    return Status(StatusCategory::jobInterface, 3, "Invalid job name");
}

Status jobNotFound()
{
    return Status(StatusCategory::jobInterface, 4, "Job not found");
}

Status invalidMethodType()
{
    return Status(StatusCategory::jobInterface, 5, "Invalid method type");
}

Status blockedByRunningJob()
{
    return Status(StatusCategory::jobInterface, 9, "Blocked by running job");
}

Status invalidDriveIdentifier()
{
    return Status(StatusCategory::jobInterface, 10, "Invalid drive identifier");
}

// This one and the next two use the feature category, so they share their numbers with feature
// statuses.
Status multipleDevicesSelected()
{
    return Status(StatusCategory::feature, 6, "Multiple devices selected.");
}

Status tooManyProperties()
{
    return Status(StatusCategory::feature, 37, "Too many properties specified for this feature.");
}

Status propertyHasNoValue()
{
    return Status(StatusCategory::feature, 39, "No value associated with specified property.");
}

} // namespace qvk::interfaces::qvki::job_status
