#include <gtest/gtest.h>

#include "progress.h"

using namespace launcher;
using namespace std::chrono_literals;

TEST(LauncherProgress, FormatsBytes)
{
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "0 Б"}, {1023, "1023 Б"}, {1024, "1,0 КБ"}, {1536, "1,5 КБ"},
        {10 * 1024 * 1024 + 300 * 1024, "10,3 МБ"}, {3LL * 1024 * 1024 * 1024, "3,0 ГБ"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(format_bytes(bytes), text) << bytes;
}

TEST(LauncherProgress, PercentSpeedAndNewDownloads)
{
    ProgressMeter meter;
    const auto t0 = ProgressMeter::Clock::time_point{} + 100s;
    EXPECT_EQ(meter.update(0, 4096, t0).percent, 0);
    ProgressView v = meter.update(1024, 4096, t0 + 500ms);
    EXPECT_EQ(v.percent, 25);
    EXPECT_DOUBLE_EQ(v.bytes_per_second, 2048);  // the average so far
    v = meter.update(4096, 4096, t0 + 1000ms);
    EXPECT_EQ(v.percent, 100);
    EXPECT_DOUBLE_EQ(v.bytes_per_second, 4096);
    EXPECT_EQ(v.text(), "4,0 КБ из 4,0 КБ · 100% · 4,0 КБ/с");

    // A count below the last one is the next download: its percent starts again, the speed
    // goes on over every download of the last five seconds.
    v = meter.update(512, 0, t0 + 3000ms);
    EXPECT_EQ(v.percent, -1);
    EXPECT_DOUBLE_EQ(v.bytes_per_second, (4096 + 512) / 3.0);
    v = meter.update(2048, 0, t0 + 3500ms);
    EXPECT_DOUBLE_EQ(v.bytes_per_second, (4096 + 2048) / 3.5);
    EXPECT_EQ(v.text(), "2,0 КБ · 1,7 КБ/с");
    // Past five seconds the oldest reports fall out of the measure: it starts at the last one
    // before the window (4096 bytes at t0 + 1 s).
    meter.update(3072, 0, t0 + 6000ms);
    v = meter.update(3072 + 10240, 0, t0 + 7000ms);
    EXPECT_DOUBLE_EQ(v.bytes_per_second, (4096 + 3072 + 10240 - 4096) / 6.0);
    // Nothing new for two seconds: nothing moves, and the bar says so without a new report.
    EXPECT_GT(meter.view_at(t0 + 8900ms).bytes_per_second, 0);
    EXPECT_EQ(meter.view_at(t0 + 9000ms).bytes_per_second, 0);
    EXPECT_EQ(meter.view_at(t0 + 9000ms).text(), "13,0 КБ · —");
}

TEST(LauncherProgress, TheOperationsOwnCountMeasuresTheSpeedOnceFed)
{
    // Downloads fetched ahead report their end only: the operation's count of every transfer
    // is the truth, the reports' counts say nothing of the speed then.
    ProgressMeter meter;
    const auto t0 = ProgressMeter::Clock::time_point{} + 100s;
    meter.count_operation(0, t0);
    meter.update(50000, 50000, t0 + 100ms);
    meter.count_operation(100000, t0 + 1000ms);
    meter.update(60000, 60000, t0 + 1100ms);  // another file, whole at once
    EXPECT_DOUBLE_EQ(meter.view_at(t0 + 2000ms).bytes_per_second, 100000 / 2.0);
    meter.count_operation(100000, t0 + 2500ms);  // a retry's pause: nothing comes
    EXPECT_DOUBLE_EQ(meter.view_at(t0 + 2900ms).bytes_per_second, 100000 / 2.9);
    EXPECT_EQ(meter.view_at(t0 + 3000ms).bytes_per_second, 0);
}

TEST(LauncherProgress, TheOverallBarGoesByStepsFilledByTheirBytesAndNeverReachesAHundredAlone)
{
    OverallMeter overall;
    EXPECT_EQ(overall.percent(), -1);
    EXPECT_EQ(overall.text(0), "");
    overall.report(10, 20);  // no step known: nothing to go by
    EXPECT_EQ(overall.percent(), -1);
    overall.step({1, 4});
    EXPECT_EQ(overall.percent(), 0);
    EXPECT_EQ(overall.text(0), "Шаг 1 из 4");
    overall.report(512, 1024);  // half of the first step's download
    EXPECT_EQ(overall.percent(), 12);
    overall.report(1024, 1024);
    EXPECT_EQ(overall.percent(), 25);  // the first step whole: a quarter
    // A large file later in the step: the step is a twentieth through, not whole.
    overall.report(0, 19 * 1024);
    EXPECT_EQ(overall.percent(), 1);
    overall.report(9 * 1024, 19 * 1024);
    EXPECT_EQ(overall.percent(), 12);
    // Its last reports held back, the next file's first one tells it ended: whole.
    overall.report(100, 0);  // no length: counted, not measured
    EXPECT_EQ(overall.percent(), 25);
    overall.report(5000, 957);  // a count past an encoded length says nothing either
    EXPECT_EQ(overall.percent(), 25);
    overall.step({4, 4});
    EXPECT_EQ(overall.percent(), 75);
    overall.report(1024, 1024);  // the last step's download whole: the operation is not done yet
    EXPECT_EQ(overall.percent(), 99);
    EXPECT_EQ(overall.text(3 * 1024 * 1024), "Шаг 4 из 4 · 3,0 МБ");
}

TEST(LauncherProgress, ACountPastTheAnnouncedLengthIsShownAlone)
{
    // gzip: the server announced 957 encoded bytes, the library counts decoded ones.
    ProgressMeter meter;
    const auto t0 = ProgressMeter::Clock::time_point{} + 100s;
    meter.update(512, 957, t0);
    const ProgressView v = meter.update(4096, 957, t0 + 1000ms);
    EXPECT_EQ(v.percent, -1);
    EXPECT_EQ(v.total, 0);
    EXPECT_EQ(v.text(), "4,0 КБ · 3,5 КБ/с");
    EXPECT_EQ(meter.update(957, 957, t0 + 1500ms).text().find("957 Б из 957 Б · 100%"), 0u);
}

TEST(LauncherProgress, TheStepIsTheLastCountOfTheLabel)
{
    const struct {
        const char* label;
        int k, n;
    } cases[] = {
        {"Загрузка info.json [1/7]...", 1, 7},
        {"Загрузка сборки [7/7]...", 7, 7},
        {"Скачивание a[1/2]/b.txt [3/12]", 3, 12},
        {"Удаление [x] [2/3]", 2, 3},
        {"Проверка файлов...", 0, 0},
        {"Файл [8/7] странный", 0, 0},
        {"[0/3]", 0, 0},
        {"[1/0]", 0, 0},
        {"[99999999999/1]", 0, 0},
        {"]", 0, 0},
        {"[", 0, 0},
        {"", 0, 0},
    };
    for (const auto& c : cases) {
        const Step s = step_of(c.label);
        EXPECT_EQ(s.k, c.k) << c.label;
        EXPECT_EQ(s.n, c.n) << c.label;
    }
}

TEST(LauncherProgress, ThrottlePassesFirstLastAndSpacedReports)
{
    Throttle throttle(100ms);
    const auto t0 = ProgressMeter::Clock::time_point{} + 100s;
    EXPECT_TRUE(throttle.ready(8192, 100000, t0));
    EXPECT_FALSE(throttle.ready(16384, 100000, t0 + 10ms));
    EXPECT_TRUE(throttle.ready(24576, 100000, t0 + 120ms));
    EXPECT_TRUE(throttle.ready(100000, 100000, t0 + 130ms));  // complete
    EXPECT_TRUE(throttle.ready(8192, 5000000, t0 + 140ms));   // the next download
    EXPECT_FALSE(throttle.ready(9000, 0, t0 + 150ms));
}

TEST(LauncherProgress, PacerPassesOneReportPerIntervalWhateverTheDownload)
{
    Pacer pacer(33ms);
    const auto t0 = ProgressMeter::Clock::time_point{} + 100s;
    EXPECT_TRUE(pacer.ready(t0));
    EXPECT_FALSE(pacer.ready(t0 + 1ms));   // a new small file, too soon
    EXPECT_FALSE(pacer.ready(t0 + 32ms));
    EXPECT_TRUE(pacer.ready(t0 + 33ms));
    EXPECT_FALSE(pacer.ready(t0 + 40ms));
    EXPECT_TRUE(pacer.ready(t0 + 100ms));
}

TEST(ProgressView, NothingMovingReadsAsADashAndAFinishedDownloadAsItsSizeAndAHundred)
{
    launcher::ProgressView stalled;
    stalled.received = 28;
    stalled.total = 48;
    stalled.percent = 58;
    EXPECT_EQ(stalled.text(), "28 Б из 48 Б · 58% · —");
    EXPECT_EQ(launcher::finished_text(28), "28 Б · 100%");
}
