/*
 * Gives the continuity records their JSON form. Each fields overload pairs keys with members and
 * serves both directions, since the visitor decides whether a member is written or read. The macro
 * lines at the end define the to_json and from_json that call these overloads, so they have to
 * come after them. The key texts are the stored format: after a rename, data written under the old
 * key no longer fills that member.
 */
#include "VantleModels/LiveContinuity.hpp"

#include "JSONFields.hpp"

namespace vantle {

namespace {

using jsonform::RecordOf;

// RecordOf keeps the overloads apart: without it they would all share one signature. It accepts
// the record const for writing and non-const for reading.
template <typename V, RecordOf<ContinuityStatus> R>
void fields(V& v, R& r) {
    v("residence", r.residence);
    v("liveness", r.liveness);
    v("stream", r.stream);
    v("recovery", r.recovery);
    v("transfer", r.transfer);
}

// The keys from residence to transfer repeat those of ContinuityStatus, but lie flat beside the
// ids. The two lists share no code, so a change to one has to be made in the other by hand.
template <typename V, RecordOf<ContinuitySnapshot> R>
void fields(V& v, R& r) {
    v("deviceID", r.deviceID);
    v("gameID", r.gameID);
    v("residence", r.residence);
    v("liveness", r.liveness);
    v("stream", r.stream);
    v("recovery", r.recovery);
    v("transfer", r.transfer);
    v("taskID", r.taskID);
    v("pid", r.pid);
    v("displayID", r.displayID);
    v("romPath", r.romPath);
    v("detail", r.detail);
    v("updatedAt", r.updatedAt);
}

template <typename V, RecordOf<ProgressMarker> R>
void fields(V& v, R& r) {
    v("kind", r.kind);
    v("value", r.value);
}

template <typename V, RecordOf<RunningTaskObservation> R>
void fields(V& v, R& r) {
    v("packageName", r.packageName);
    v("component", r.component);
    v("taskID", r.taskID);
    v("pid", r.pid);
    v("displayID", r.displayID);
    v("activityState", r.activityState);
    v("intentExtras", r.intentExtras);
    v("ambiguous", r.ambiguous);
    v("recordCount", r.recordCount);
    v("rawExcerpt", r.rawExcerpt);
}

template <typename V, RecordOf<TransferResult> R>
void fields(V& v, R& r) {
    v("direction", r.direction);
    v("mechanism", r.mechanism);
    v("phase", r.phase);
    v("before", r.before);
    v("after", r.after);
    v("sameTaskID", r.sameTaskID);
    v("samePID", r.samePID);
    v("displayChanged", r.displayChanged);
    v("activityContinuity", r.activityContinuity);
    v("progressMarkerUnchanged", r.progressMarkerUnchanged);
    v("progressMarkerKind", r.progressMarkerKind);
    v("blocker", r.blocker);
    v("evidenceNote", r.evidenceNote);
}

template <typename V, RecordOf<DeviceDockRow> R>
void fields(V& v, R& r) {
    v("id", r.id);
    v("name", r.name);
    v("presence", r.presence);
    v("gameTitle", r.gameTitle);
    v("continuitySummary", r.continuitySummary);
}

}  // namespace

// These stand outside the unnamed namespace so that other source files can link to the functions
// they define.
VANTLE_JSON_FORM(ContinuityStatus)
VANTLE_JSON_FORM(ContinuitySnapshot)
VANTLE_JSON_FORM(ProgressMarker)
VANTLE_JSON_FORM(RunningTaskObservation)
VANTLE_JSON_FORM(TransferResult)
VANTLE_JSON_FORM(DeviceDockRow)

}  // namespace vantle
