// The report's alarm tables name devices from the real project index, fed
// by a simulated device that comes online.
#include "common/model/device_record.h"
#include "plugin/servicehandler/monitor/component_fixture.h"
#include "plugin/servicehandler/project/project.h"
#include "plugin/servicehandler/project/project_api.h"
#include "support/devicesim/sim_device.h"
#include "support/wait.h"

namespace pylora::monitor::testing {
namespace {

using devicesim::Answer;
using devicesim::SimDevice;
using namespace std::chrono_literals;

class PdfAlarmsIndexTest : public ComponentFixture {
 protected:
  static void SetUpTestSuite() {
    ComponentFixture::SetUpTestSuite();
    RegisterProjectPlugin();
  }

  // Makes the device known to the index, as discovery does.
  void Online(const SimDevice& device) {
    auto dc = std::dynamic_pointer_cast<DataCenter>(vyx::FindObject("datacenter"));
    ASSERT_TRUE(dc);
    ASSERT_TRUE(dc->SetData(DataCenterMemDataDeviceAppID, std::string("Launcher_test")).ok());
    model::Device d;
    d.IP = device.Ip();
    d.APIPort = std::to_string(device.Port());
    d.OnlineStatus = model::Online;
    d.DeviceKey = device.Key();
    d.ProtocolVersion = "V1.1";
    d.CapabilityVersion = "V3.0";
    d.WorkMode = tandrel::device::EDeviceWorkModeOnline;
    ASSERT_TRUE(dc->SetData(DataCenterMemDataDeviceInfo, d, {device.Key()}).ok());
  }
};

TEST_F(PdfAlarmsIndexTest, RowsTakeTheDeviceNameAndModelFromTheIndex) {
  extraObjects_ = fmt::format("[[objects.object]]\ncomponentID = \"{}\"\nobjectName = \"{}\"\n", kProjectComponentId,
                              kProjectObject);
  Start();
  SimDevice device(SimDevice::Options{"127.0.0.41"});
  ASSERT_FALSE(device.Start());
  device.On("GET", "/api/v1/device/project/info",
            Answer::Envelope(0, "ok", R"({"projectName":"p","projectOrdinal":1,"projectID":"P1"})"));
  device.On("GET", "/api/v1/screen", Answer::Envelope(0, "ok", R"({"screens":[],"screenGroups":[]})"));
  device.On("GET", "/api/v1/device/hw",
            Answer::Envelope(0, "ok", R"({"name":"dev","customName":"Hall","modelID":5377,"sn":"S1"})"));
  Online(device);
  auto project = std::dynamic_pointer_cast<IProject>(vyx::FindObject(kProjectObject));
  ASSERT_TRUE(project);
  ASSERT_TRUE(testsupport::WaitFor([&] { return project->GetDeviceInfoFromMap(device.Key()).has_value(); }, 10s));

  tandrel::report::AlarmInfoResult info;
  tandrel::report::CabinetAlarmInfo cabinet;
  cabinet.Timestamp = "2024-03-05 14:07:09";
  cabinet.AlarmStatus = 2;
  cabinet.ErrorCode = CabinetDisconnect;
  cabinet.OutputCardId = 9;
  cabinet.CabinetIndex = 2;
  info.CabinetAlarmInfos.emplace({cabinet});
  tandrel::report::DeviceAlarmInfo mainboard;
  mainboard.Timestamp = "2024-03-05 14:07:09";
  mainboard.AlarmStatus = 2;
  mainboard.ErrorCode = MainBoardTempHigh;
  mainboard.Value = 90;
  info.DeviceAlarmInfos.emplace({mainboard});

  const std::string unknown = "127.0.0.99:1";
  auto rows = Api()->GetPDFAlarms({device.Key(), unknown}, {info, info});
  ASSERT_EQ(rows.size(), 4u);
  ASSERT_EQ(rows[0].ProblemType.size(), 2u);
  EXPECT_EQ(rows[0].ProblemType[0].DetailNote[0].Location, "Hall(127.0.0.41)");
  EXPECT_EQ(rows[0].ProblemType[1].DetailNote[0].Location, "Hall_OUT2_P1_3");
  // The index does not know the second device: no name, no card numbers.
  ASSERT_EQ(rows[2].ProblemType.size(), 2u);
  EXPECT_EQ(rows[2].ProblemType[0].DetailNote[0].Location, "(127.0.0.99)");
  EXPECT_EQ(rows[2].ProblemType[1].DetailNote[0].Location, "_P1_3");
  EXPECT_TRUE(LogHas(fmt::format("ERROR device {} not exist", unknown)));
  EXPECT_THAT(rows[1].ProblemType, ::testing::IsEmpty());
}

}  // namespace
}  // namespace pylora::monitor::testing
