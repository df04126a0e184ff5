#include "cabinetpacket/api/model/vyx_info.h"

namespace pylora::cabinetpacket {

namespace {

// Cabinet with all its keys, for reading.
struct CabinetAll : Cabinet {
  static constexpr auto JsonFields() {
    using json::Field;
    using C = Cabinet;
    return json::Fields(Field("manufacturername", &C::ManufacturerName), Field("manufacturerId", &C::ManufacturerId),
                        Field("familyId", &C::FamilyId), Field("productId", &C::ProductId), Field("grade", &C::Grade),
                        Field("class", &C::Class), Field("name", &C::Name), Field("cfgName", &C::CfgName),
                        Field("firmwareFile", &C::FirmwareFile), Field("revision", &C::Revision),
                        Field("author", &C::Author), Field("note", &C::Note), Field("pulishType", &C::PulishType),
                        Field("envirInfo", &C::EnvirInfo), Field("reviseContent", &C::ReviseContent),
                        Field("pulishTime", &C::PulishTime));
  }
};

// Cabinet without "pulishTime", for writing.
struct CabinetCore : Cabinet {
  static constexpr auto JsonFields() {
    using json::Field;
    using C = Cabinet;
    return json::Fields(Field("manufacturername", &C::ManufacturerName), Field("manufacturerId", &C::ManufacturerId),
                        Field("familyId", &C::FamilyId), Field("productId", &C::ProductId), Field("grade", &C::Grade),
                        Field("class", &C::Class), Field("name", &C::Name), Field("cfgName", &C::CfgName),
                        Field("firmwareFile", &C::FirmwareFile), Field("revision", &C::Revision),
                        Field("author", &C::Author), Field("note", &C::Note), Field("pulishType", &C::PulishType),
                        Field("envirInfo", &C::EnvirInfo), Field("reviseContent", &C::ReviseContent));
  }
};

}  // namespace

}  // namespace pylora::cabinetpacket

namespace pylora::json {

bool Codec<cabinetpacket::Cabinet>::Read(detail::Parser& p, cabinetpacket::Cabinet* out) {
  cabinetpacket::CabinetAll all;
  static_cast<cabinetpacket::Cabinet&>(all) = *out;
  if (!Codec<cabinetpacket::CabinetAll>::Read(p, &all)) return false;
  *out = static_cast<cabinetpacket::Cabinet&>(all);
  return true;
}

void Codec<cabinetpacket::Cabinet>::Write(detail::Writer& w, const cabinetpacket::Cabinet& v) {
  cabinetpacket::CabinetCore core;
  static_cast<cabinetpacket::Cabinet&>(core) = v;
  Codec<cabinetpacket::CabinetCore>::Write(w, core);
  if (v.PulishTime.empty()) return;
  w.Out().pop_back();  // the closing brace
  w.Raw(",\"pulishTime\":");
  w.String(v.PulishTime);
  w.Raw('}');
}

}  // namespace pylora::json
