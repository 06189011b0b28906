// The pieces of publishing that need no broker: how text becomes records,
// how an address and a credentials file are read, what a record says.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "publish/messages.h"
#include "publish/publish_target.h"
#include "publish/record_cutter.h"
#include "support/temp_dir.h"

namespace {

using journal::FollowedText;
using journal::Place;
using publish::RecordCutter;
using publish::TextRecord;

// Records are cut at the terminator and by receive times alone: text that
// waits a second for its terminator goes as it is, whether the next text
// shows it or the clock does; a record never outgrows 64 KiB; a cut of the
// journal ends the waiting text. Each record knows where it began.
TEST(RecordCutter, CutsAtTheTerminatorAndEndsWaitingTextByReceiveTimes) {
    RecordCutter cutter('\r', 41);
    std::vector<TextRecord> out;
    cutter.Add({{7, 100, 0}, 0, "ab\rc"}, out);
    cutter.Add({{7, 140, 0}, 500, "d\r"}, out);
    cutter.Add({{7, 180, 0}, 600, "ef"}, out);
    cutter.Add({{7, 220, 0}, 1700, "gh"}, out);  // 1.1 s after "ef" began
    cutter.EndIfWaited(2699, out);
    ASSERT_EQ(out.size(), 3u);
    cutter.EndIfWaited(2700, out);
    ASSERT_EQ(out.size(), 4u);
    const std::vector<std::string> texts = {"ab\r", "cd\r", "ef", "gh"};
    const std::vector<int64_t> times = {0, 500, 600, 1700};
    const std::vector<Place> places = {{7, 100, 0}, {7, 100, 3}, {7, 180, 0}, {7, 220, 0}};
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].seq, 41 + static_cast<int64_t>(i));
        EXPECT_EQ(out[i].text, texts[i]);
        EXPECT_EQ(out[i].received_ms, times[i]);
        EXPECT_EQ(out[i].place, places[i]) << i;
    }
    EXPECT_EQ(cutter.next_seq(), 45);
    EXPECT_EQ(cutter.next_place(), (Place{7, 220, 2}));

    out.clear();
    cutter.Add({{7, 260, 0}, 3000, std::string(150000, 'x')}, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].text.size(), publish::kMaxRecordText);
    EXPECT_EQ(out[1].place, (Place{7, 260, publish::kMaxRecordText}));
    EXPECT_EQ(cutter.waiting_bytes(), 150000 - 2 * publish::kMaxRecordText);
    cutter.AfterCut({8, 20, 0}, out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[2].text.size(), 150000 - 2 * publish::kMaxRecordText);
    EXPECT_EQ(cutter.next_place(), (Place{8, 20, 0}));
}

TEST(PublishTarget, ReadsAddressesAndSaysWhyOneCannotBeUsed) {
    const auto target = [](const char* text) {
        const publish::Reading<publish::PublishTarget> reading = publish::ReadPublishTarget(text);
        const auto* read = std::get_if<publish::PublishTarget>(&reading);
        return read != nullptr ? read->Url() : "refused: " + std::get<std::string>(reading);
    };
    EXPECT_EQ(target(" mqtt://broker.example/stations/north "), "mqtt://broker.example:1883/stations/north");
    EXPECT_EQ(target("mqtts://10.0.0.5:9883/north/"), "mqtts://10.0.0.5:9883/north");
    EXPECT_EQ(target("mqtts://host/p"), "mqtts://host:8883/p");
    EXPECT_EQ(target("http://host/p"), "refused: it does not begin with mqtt:// or mqtts://");
    EXPECT_EQ(target("mqtt://host"), "refused: it names no topic prefix (mqtt://HOST/PREFIX)");
    EXPECT_EQ(target("mqtt://:1883/p"), "refused: it names no host");
    EXPECT_EQ(target("mqtt://host:99999/p"),
              "refused: the port \"99999\" is not a number from 1 to 65535");
    EXPECT_EQ(target("mqtt://user:secret@host/p"),
              "refused: credentials belong in PublishCredentialsFile, not in the address");
    EXPECT_EQ(target("mqtt://host/site/+"),
              "refused: the prefix \"site/+\" holds a wildcard or a control character");
}

TEST(PublishCredentials, AreReadFromAFileOnlyItsOwnerMayRead) {
    testing_support::TempDir dir;
    const std::string path = dir.File("credentials");
    const auto read = [&](const std::string& text) {
        testing_support::WriteFile(path, text);
        std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                               std::filesystem::perms::owner_write);
        return publish::ReadPublishCredentials(path);
    };
    const auto good = read("# the station's account\nUser = north\nPassword=a b=c\n"
                           "Certificate=/etc/q/c.pem\nKey=/etc/q/k.pem\nCaFile=/etc/q/ca.pem\n");
    ASSERT_TRUE(std::holds_alternative<publish::PublishCredentials>(good))
        << std::get<std::string>(good);
    const auto& credentials = std::get<publish::PublishCredentials>(good);
    EXPECT_EQ(credentials.user, "north");
    EXPECT_EQ(credentials.password, "a b=c");
    EXPECT_EQ(credentials.certificate, "/etc/q/c.pem");
    EXPECT_EQ(credentials.key, "/etc/q/k.pem");
    EXPECT_EQ(credentials.ca_file, "/etc/q/ca.pem");

    EXPECT_EQ(std::get<std::string>(read("User=north\nPasword=x\n")),
              path + ":2: unknown key \"Pasword\" (User, Password, Certificate, Key, CaFile)");
    EXPECT_EQ(std::get<std::string>(read("Password=x\n")), path + ": a Password without a User");
    EXPECT_EQ(std::get<std::string>(read("Certificate=/c.pem\n")),
              path + ": a client Certificate and its Key go together");
#ifndef _WIN32
    testing_support::WriteFile(path, "User=north\n");
    std::filesystem::permissions(path, std::filesystem::perms::group_read,
                                 std::filesystem::perm_options::add);
    EXPECT_EQ(std::get<std::string>(publish::ReadPublishCredentials(path)),
              "the credentials file " + path +
                  " may be read by others than its owner (chmod 600 it)");
#endif
    EXPECT_EQ(std::get<std::string>(publish::ReadPublishCredentials(dir.File("missing"))),
              "the credentials file " + dir.File("missing") + " cannot be read");
}

// Every byte reaches the consumer: bytes that are not UTF-8 as \udcXX.
TEST(PublishedMessages, KeepEveryByteAndTheTimeToTheMillisecond) {
    EXPECT_EQ(publish::RecordPayload(12, 1733814301123, std::string("T=21.5\"\xff\r\0", 10)),
              "{\"seq\":12,\"time\":\"2024-12-10T07:05:01.123Z\",\"text\":"
              "\"T=21.5\\\"\\udcff\\r\\u0000\"}");
    EXPECT_EQ(publish::LogEntryPayload(1709287200000, "20  Disk I/O: Write to /d/2406110.P01."),
              "{\"time\":\"2024-03-01T10:00:00.000Z\",\"code\":20,\"text\":\"20  Disk I/O: "
              "Write to /d/2406110.P01.\"}");
    StatisticsRowReport row;
    row.port_number = 3;
    row.instrument = "Baro";
    row.label = "Pressure";
    row.period_start = 1709287200;
    row.period_end = 1709288100;
    row.row.samples = 900;
    row.row.mean = 1013.25;
    row.row.deviation = 0.5;
    EXPECT_EQ(publish::StatisticsRowPayload(row),
              "{\"port\":\"COM3\",\"instrument_name\":\"Baro\",\"parameter_name\":\"Pressure\","
              "\"period_start\":\"2024-03-01T10:00:00.000Z\",\"period_end\":"
              "\"2024-03-01T10:15:00.000Z\",\"samples_in_statistics\":900,\"mean\":1013.25,"
              "\"standard_deviation\":0.5,\"missing_samples\":0,\"non_printable_samples\":0,"
              "\"non_parsable_samples\":0,\"non_digit_samples\":0}");
}

}  // namespace
