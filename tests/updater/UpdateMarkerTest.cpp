// The marker of an unsettled update as text: today's marker survives a round trip, an earlier
// updater's four lines are still a marker, and nothing cut short or mixed is taken for one.
#include "update/UpdateMarker.h"

#include <gtest/gtest.h>

namespace vk {
namespace {

UpdateMarker aMarker() {
    UpdateMarker marker;
    marker.previousDigest = QByteArray(64, 'a');
    marker.newDigest = QByteArray(64, 'b');
    marker.writtenMs = 1765000000000;
    marker.watchMs = 40000;
    marker.dataFolder = QStringLiteral("/home/plan ner/gegevens \u00e9\n%20 100%");
    marker.chances = 1;
    marker.started = {4242, 987654321};
    marker.trialBy = {77, 12};
    marker.rollingBack = true;
    return marker;
}

TEST(UpdateMarkerText, TodaysMarkerComesBackAsItWasWritten) {
    const UpdateMarker marker = aMarker();
    const QByteArray text = updateMarkerText(marker);
    EXPECT_EQ(parseUpdateMarker(text), marker);
    // one field a line, whatever the data folder's name holds
    EXPECT_EQ(text.count('\n'), 11) << text.toStdString();
}

TEST(UpdateMarkerText, AnEarlierUpdatersFourLinesAreStillAMarker) {
    const QByteArray text = "previous " + QByteArray(64, 'a') + "\nnew " + QByteArray(64, 'b') +
                            "\nwritten-ms 1765000000000\nwatch-ms 40000\n";
    const std::optional<UpdateMarker> marker = parseUpdateMarker(text);
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->previousDigest, QByteArray(64, 'a'));
    EXPECT_EQ(marker->chances, 0);
    EXPECT_TRUE(marker->dataFolder.isEmpty());
    EXPECT_FALSE(marker->started.isSet());
}

// Cut short anywhere, today's marker is no marker: not even where the cut leaves whole lines.
TEST(UpdateMarkerText, NothingCutShortOrMixedIsAMarker) {
    const QByteArray whole = updateMarkerText(aMarker());
    for (qsizetype length = 0; length < whole.size() - 1; ++length) {
        EXPECT_FALSE(parseUpdateMarker(whole.left(length))) << "cut at " << length;
    }
    const QByteArray early =
        "previous " + QByteArray(64, 'a') + "\nnew " + QByteArray(64, 'b') + "\nwritten-ms 1\nwatch-ms 2\n";
    const std::vector<std::pair<const char*, QByteArray>> cases{
        {"a line twice", whole.left(whole.indexOf("end")) + "chances 0\nend\n"},
        {"a line of today's in an earlier marker", early + "chances 0\n"},
        {"an unknown line", early + "kleur blauw\n"},
        {"a negative count", QByteArray(whole).replace("chances 1", "chances -1")},
        {"a digest in capitals", QByteArray(whole).replace(QByteArray(64, 'a'), QByteArray(64, 'A'))},
        {"a process without its start", QByteArray(whole).replace("started 4242 987654321", "started 4242")},
    };
    for (const auto& [name, text] : cases) {
        EXPECT_FALSE(parseUpdateMarker(text)) << name;
    }
}

}  // namespace
}  // namespace vk
