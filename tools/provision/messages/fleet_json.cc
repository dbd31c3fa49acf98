// The fleet view's JSON: one object per device on a line of its own, with the same verdicts as
// the lines for a person.

#include "tools/provision/messages/fleet_json.h"

#include <string_view>

#include "words/json_text.h"
#include "words/shown_path.h"

namespace business {
namespace {

const char* differenceName(DifferenceKind kind) {
  switch (kind) {
    case DifferenceKind::Missing:
      return "missing";
    case DifferenceKind::Unknown:
      return "unknown";
    case DifferenceKind::Retired:
      return "retired";
    case DifferenceKind::OlderGeneration:
      return "olderGeneration";
    case DifferenceKind::NewerGeneration:
      return "newerGeneration";
    case DifferenceKind::OtherFields:
      return "otherFields";
    case DifferenceKind::OtherKind:
      return "otherKind";
    case DifferenceKind::Order:
      return "order";
  }
  return "";
}

const char* failureName(FailureKind kind) {
  switch (kind) {
    case FailureKind::Status:
      return "status";
    case FailureKind::Malformed:
      return "notInspectorLine";
    case FailureKind::Empty:
      return "empty";
    case FailureKind::CutShort:
      return "cutShort";
    case FailureKind::StreamLine:
      return "streamLine";
    case FailureKind::NamedTwice:
      return "namedTwice";
    case FailureKind::Interleaved:
      return "interleaved";
    case FailureKind::NotAFile:
      return "notAFile";
    case FailureKind::None:
      break;
  }
  return "";
}

std::string jsonName(std::string_view device) {
  bool exact = true;
  std::string name = quoteJson(device, true, &exact);
  if (!exact) {
    // Bytes that are not UTF-8 are not JSON: the name exactly, in C's escapes, beside it.
    std::string escaped = quoteJson(shownPath(device), true);
    return name + ",\"deviceBytes\":" + escaped;
  }
  return name;
}

}  // namespace

std::string fleetDeviceJson(const DeviceReport& r, const FleetVersions& versions,
                            const ReportsPlace& place) {
  static constexpr const char* kNames[] = {"current", "behind", "differs", "failed"};
  const DeviceVerdict& v = r.verdict;
  std::string object = "{\"device\":" + jsonName(r.device) + ",\"verdict\":\"" +
                       kNames[static_cast<std::size_t>(v.kind)] + "\"";
  if (v.kind == VerdictKind::Behind) {
    object += ",\"manifest\":" + quoteJson(versions[v.version].name, true) +
              ",\"behind\":" + std::to_string(v.version);
  } else if (v.kind == VerdictKind::Differs) {
    object += ",\"differences\":[";
    for (std::size_t i = 0; i < v.differences.size(); ++i) {
      const Difference& d = v.differences[i];
      object +=
          std::string(i == 0 ? "" : ",") + "{\"difference\":\"" + differenceName(d.kind) + "\"";
      if (d.kind != DifferenceKind::Order) {
        object += ",\"identifier\":" + quoteJson(d.identifier, true) +
                  ",\"generation\":" + std::to_string(d.generation) +
                  ",\"apkService\":" + (d.apkService ? "true" : "false");
      }
      if (d.kind == DifferenceKind::OlderGeneration || d.kind == DifferenceKind::NewerGeneration)
        object += ",\"expectedGeneration\":" + std::to_string(d.expectedGeneration);
      if (d.kind == DifferenceKind::Retired ||
          (d.kind == DifferenceKind::OlderGeneration && d.version != 0))
        object += ",\"manifest\":" + quoteJson(versions[d.version].name, true);
      object += "}";
    }
    object += "]";
  } else if (v.kind == VerdictKind::Failed) {
    object += std::string(",\"reason\":\"") + failureName(v.failure) + "\"";
    if (v.failure == FailureKind::Status) object += ",\"status\":" + std::to_string(v.status);
    const std::string file = place.directory ? reportFile(place, r.device) : place.operand;
    object += ",\"file\":" + quoteJson(shownPath(file), true);
    if (v.line != 0) {
      const bool inStream = !place.directory && v.failure != FailureKind::StreamLine;
      object += ",\"line\":" + std::to_string(inStream ? r.firstLine + v.line - 1 : v.line);
    }
    if (v.failure == FailureKind::Malformed) {
      object += ",\"problem\":" + quoteJson(malformedWords(r, place), true);
    }
  }
  return object + "}\n";
}

std::string repeatedDeviceJson(const RepeatedDevice& d, const ReportsPlace& place) {
  std::string runs;
  for (const auto& [first, last] : d.runs) {
    if (!runs.empty()) runs.push_back(',');
    runs.append("[").append(std::to_string(first)).append(",").append(std::to_string(last));
    runs.push_back(']');
  }
  return "{\"device\":" + jsonName(d.device) + ",\"verdict\":\"failed\",\"reason\":\"" +
         (d.namedTwice ? "namedTwice" : "interleaved") +
         "\",\"file\":" + quoteJson(shownPath(place.operand), true) + ",\"runs\":[" + runs + "]}\n";
}

}  // namespace business
