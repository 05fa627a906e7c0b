// The sample requests of the job classes, as text.
#include <memory>
#include <string>

#include "qvk/core/XmlElement.h"
#include "qvk/interfaces/qvki/jobs/NVMeFeaturesJob.h"
#include "qvk/interfaces/qvki/jobs/PowerGovernorJob.h"
#include "qvk/interfaces/qvki/jobs/VoraxSSDJob.h"
#include "tests/support/XmlText.h"

namespace {

using marlux::testing::xmlText;

// Each template is an Object that names the job with its request type. NVMeFeatures and
// PowerGovernor each carry one sample property with size 0 and value 0, while VoraxSSD carries
// none. The strings are compared whole, so attribute order in the serialized XML matters.
TEST(RequestTemplates, EachJobNamesItselfWithItsTypeAndSampleProperties)
{
    EXPECT_EQ(xmlText(*qvk::interfaces::qvki::VoraxSSDJob().requestTemplate()),
              R"(<Object name="VoraxSSD" type="Method"></Object>)");
    EXPECT_EQ(xmlText(*qvk::interfaces::qvki::NVMeFeaturesJob().requestTemplate()),
              R"(<Object name="NVMeFeatures" type="Method"><Property category="attribute" displayName="Feature Id" )"
              R"(name="FeatureId" size="0" type="uint8" value="0"/></Object>)");
    EXPECT_EQ(
        xmlText(*qvk::interfaces::qvki::PowerGovernorJob().requestTemplate()),
        R"(<Object name="PowerGovernor" type="SetProperty"><Property category="attribute" )"
        R"(displayName="Power Governor Mode" name="PowerGovernorMode" size="0" type="uint32" value="0"/></Object>)");
}

} // namespace
