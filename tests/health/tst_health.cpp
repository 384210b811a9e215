// The health as the operator sees it: the strip's texts, the strip and the
// stale marking on the real overview with the real link against zelmar-sim,
// the details view, the configuration window's share, and the events written.
#include "chartsources.h"
#include "clock.h"
#include "configwindow.h"
#include "daytime.h"
#include "detailsview.h"
#include "events.h"
#include "forwarder.h"
#include "healthmonitor.h"
#include "healthtexts.h"
#include "linkhealth.h"
#include "modbuslink.h"
#include "notliveband.h"
#include "overviewwindow.h"
#include "poller.h"
#include "portconnection.h"
#include "recorder.h"
#include "recordingfixture.h"
#include "scalinglog.h"
#include "scalingwatch.h"
#include "shared.h"
#include "simulator.h"
#include "stalemarker.h"
#include "statusstrip.h"
#include "store.h"
#include "tablefreshness.h"
#include "trendchart.h"
#include "twips.h"
#include "unitdialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace HealthTexts;

Q_DECLARE_METATYPE(LinkState)

namespace
{
const QDateTime kNoon(QDate(2026, 3, 14), QTime(12, 0, 0));
// The poller's first tick comes 500 ms after "打开"; a retry every 2 s.
constexpr int kLiveWaitMs = 3000;
constexpr int kRecoveryWaitMs = 6000;

QString boxName(const char *name, int index)
{
    return QStringLiteral("%1(%2)").arg(QLatin1String(name)).arg(index);
}
} // namespace

class TestHealth : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    OverviewWindow *m_window = nullptr;

    QLabel *stripLabel(const char *name) const
    {
        return m_window->findChild<QLabel *>(QLatin1String(name));
    }
    QString stripText(const char *name) const
    {
        const QLabel *label = stripLabel(name);
        return label ? label->text() : QStringLiteral("<none>");
    }
    QWidget *box(const char *name, int index) const
    {
        return m_window->findChild<QWidget *>(boxName(name, index));
    }
    bool allBoxesMarked(bool marked) const
    {
        for (int i = 0; i < 5; ++i)
            if (StaleMarker::isMarked(box("D_3W", i)) != marked)
                return false;
        for (int i = 0; i < 16; ++i)
            if (StaleMarker::isMarked(box("D_2R", i)) != marked)
                return false;
        for (int i = 0; i < 4; ++i)
            if (StaleMarker::isMarked(box("D_1R", i)) != marked)
                return false;
        return true;
    }
    void pressOpen()
    {
        QTest::mouseClick(m_window->findChild<QPushButton *>("Command9"), Qt::LeftButton);
    }
    void pressClose()
    {
        QTest::mouseClick(m_window->findChild<QPushButton *>("Command10"), Qt::LeftButton);
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<LinkState>();
        QVERIFY(m_dir.isValid());
        qputenv("ZELMAR_DB", QFile::encodeName(m_dir.filePath(QStringLiteral("Rdatabj.db"))));
        QApplication::setQuitOnLastWindowClosed(false);
    }
    void init()
    {
        resetSharedState();
        qputenv("ZELMAR_PORT_1", QFile::encodeName(m_dir.filePath(QStringLiteral("no-device"))));
        m_window = new OverviewWindow;
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
    }
    void cleanup()
    {
        Met1()->stopPolling();
        closeConnection();
        delete m_window;
        m_window = nullptr;
        SystemClock::setSource({});
    }

    // ---- Texts ----

    void agesInWords_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("now") << 0 << "0 秒前";
        QTest::newRow("12 s") << 12 << "12 秒前";
        QTest::newRow("last second of the minute") << 59 << "59 秒前";
        QTest::newRow("a minute") << 60 << "1 分钟前";
        QTest::newRow("last minute of the hour") << 3599 << "59 分钟前";
        QTest::newRow("an hour") << 3600 << "1 小时前";
        QTest::newRow("clock set back") << -30 << "0 秒前";
    }
    void agesInWords()
    {
        QFETCH(int, seconds);
        QFETCH(QString, text);
        QCOMPARE(ageText(kNoon, kNoon.addSecs(seconds)), text);
    }

    void detailBesideTheState_data()
    {
        QTest::addColumn<LinkState>("state");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("lastGoodAgo"); // seconds before now; −1: never answered
        QTest::addColumn<QString>("expected");
        const QString silent = QStringLiteral("no reply from address 1 in 94 ms");
        QTest::newRow("live says nothing") << LinkState::Live << silent << 5 << QString();
        QTest::newRow("not opened says nothing")
            << LinkState::NotOpened << silent << 0 << QString();
        QTest::newRow("no answer: last reply and why")
            << LinkState::NoAnswer << silent << 12 << QStringLiteral("最后应答 12 秒前  ") + silent;
        QTest::newRow("open failed: never answered and why")
            << LinkState::OpenFailed << QStringLiteral("/dev/ttyUSB0: Permission denied") << -1
            << QStringLiteral("从未应答  /dev/ttyUSB0: Permission denied");
        QTest::newRow("opening: never answered")
            << LinkState::Opening << silent << -1 << QStringLiteral("从未应答");
    }
    void detailBesideTheState()
    {
        QFETCH(LinkState, state);
        QFETCH(QString, reason);
        QFETCH(int, lastGoodAgo);
        QFETCH(QString, expected);
        const std::optional<QDateTime> lastGood =
            lastGoodAgo < 0 ? std::nullopt : std::optional(kNoon);
        QCOMPARE(linkDetailText(state, reason, lastGood, kNoon.addSecs(std::max(0, lastGoodAgo))),
                 expected);
    }

    // One row per link state: its code and its words in both languages, and
    // the state read back from a detail an earlier version wrote (text only).
    void linkStatesAsData_data()
    {
        QTest::addColumn<LinkState>("state");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("chinese");
        QTest::addColumn<QString>("english");
        QTest::newRow("not opened") << LinkState::NotOpened << "not_opened"
                                    << "未打开"
                                    << "closed";
        QTest::newRow("opening") << LinkState::Opening << "opening"
                                 << "正在打开"
                                 << "port open, waiting for the first reply";
        QTest::newRow("live") << LinkState::Live << "live"
                              << "在线"
                              << "live";
        QTest::newRow("no answer") << LinkState::NoAnswer << "no_answer"
                                   << "无应答"
                                   << "no answer";
        QTest::newRow("port lost") << LinkState::PortLost << "port_lost"
                                   << "端口丢失"
                                   << "port lost";
        QTest::newRow("open failed") << LinkState::OpenFailed << "open_failed"
                                     << "打开失败"
                                     << "cannot open the port";
    }
    void linkStatesAsData()
    {
        QFETCH(LinkState, state);
        QFETCH(QString, code);
        QFETCH(QString, chinese);
        QFETCH(QString, english);
        const LinkStateWords &words = linkStateWords(state);
        QCOMPARE(QLatin1String(words.code), code);
        QCOMPARE(linkStateText(state), chinese);
        QCOMPARE(QLatin1String(words.english), english);
        QCOMPARE(linkStateOfDetail(chinese + QStringLiteral(": /dev/ttyUSB0: 设备不存在")),
                 std::optional<LinkState>(state));
    }

    // One row per historian state, as the strip and the recorder's log say it.
    void historianStatesAsData_data()
    {
        using State = HistorianStatus::State;
        QTest::addColumn<HistorianStatus>("status");
        QTest::addColumn<QString>("chinese");
        QTest::addColumn<QString>("english");
        QTest::newRow("off") << HistorianStatus{} << ""
                             << "";
        QTest::newRow("invalid") << HistorianStatus{State::Invalid, 0, "bad\nport"}
                                 << "历史库 地址无效: bad port"
                                 << "historian address invalid: bad\nport";
        QTest::newRow("connecting")
            << HistorianStatus{State::Connecting, 0, {}} << "历史库 正在连接"
            << "connecting";
        QTest::newRow("forwarding") << HistorianStatus{State::Forwarding, 0, {}} << "历史库 转发中"
                                    << "forwarding";
        QTest::newRow("behind") << HistorianStatus{State::Behind, 120, {}} << "历史库 落后 120 行"
                                << "behind by 120 rows";
        QTest::newRow("unreachable")
            << HistorianStatus{State::Unreachable, 3, "timeout"} << "历史库 服务器不可达: timeout"
            << "server unreachable: timeout";
        QTest::newRow("refused") << HistorianStatus{State::Refused, 0, "owner"}
                                 << "历史库 被拒绝: owner"
                                 << "refused by the server: owner";
    }
    void historianStatesAsData()
    {
        QFETCH(HistorianStatus, status);
        QFETCH(QString, chinese);
        QFETCH(QString, english);
        QCOMPARE(historianText(status), chinese);
        QCOMPARE(historianStatusText(status), english);
    }

    void stateColours()
    {
        QCOMPARE(linkStateColour(LinkState::Live), QColor(kLiveColour));
        QCOMPARE(linkStateColour(LinkState::NoAnswer), QColor(kNoAnswerColour));
        QCOMPARE(linkStateColour(LinkState::PortLost), QColor(kFaultColour));
        QCOMPARE(linkStateColour(LinkState::OpenFailed), QColor(kFaultColour));
        QCOMPARE(linkStateColour(LinkState::NotOpened), QColor(kIdleColour));
        QVERIFY(linkStateColour(LinkState::Live) != linkStateColour(LinkState::NoAnswer));
    }

    void settingsInWords_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("baudCode");
        QTest::addColumn<int>("parityCode");
        QTest::addColumn<int>("address");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("known codes and a device")
            << 3 << 2 << 1 << 7 << QStringLiteral("/dev/ttyUSB2")
            << QStringLiteral("端口 3  19200 奇校验  地址 7  /dev/ttyUSB2");
        QTest::newRow("codes outside the lists, no device")
            << 1 << 9 << -1 << 1 << QString() << QStringLiteral("端口 1  ? ?  地址 1");
    }
    void settingsInWords()
    {
        QFETCH(int, port);
        QFETCH(int, baudCode);
        QFETCH(int, parityCode);
        QFETCH(int, address);
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(linkSettingsText({port, baudCode, parityCode, address, path}), expected);
    }

    void deviceInWords_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expected"); // DIR stands for the temporary folder
        QTest::newRow("not opened yet") << "none"
                                        << "";
        QTest::newRow("a node") << "file"
                                << "设备 DIR/ttyS0";
        QTest::newRow("a stable name") << "link"
                                       << "设备 DIR/usb-A → DIR/ttyS0";
        QTest::newRow("away") << "missing"
                              << "设备 DIR/ttyUSB0（不存在）";
        QTest::newRow("name of a device that is away") << "dangling"
                                                       << "设备 DIR/usb-B（不存在）";
    }
    void deviceInWords()
    {
        QFETCH(QString, kind);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString root = QFileInfo(dir.path()).canonicalFilePath();
        QFile node(root + QStringLiteral("/ttyS0"));
        QVERIFY(node.open(QIODevice::WriteOnly));
        QVERIFY(QFile::link(QStringLiteral("ttyS0"), root + QStringLiteral("/usb-A")));
        QVERIFY(QFile::link(QStringLiteral("ttyUSB0"), root + QStringLiteral("/usb-B")));
        const QHash<QString, QString> paths{{"none", QString()},
                                            {"file", root + QStringLiteral("/ttyS0")},
                                            {"link", root + QStringLiteral("/usb-A")},
                                            {"missing", root + QStringLiteral("/ttyUSB0")},
                                            {"dangling", root + QStringLiteral("/usb-B")}};
        QCOMPARE(deviceText(paths.value(kind)), QString(expected).replace("DIR", root));
    }

    void liveCounts_data()
    {
        QTest::addColumn<qint64>("requests");
        QTest::addColumn<qint64>("goodReplies");
        QTest::addColumn<QString>("expected");
        QTest::newRow("some unanswered") << qint64(164) << qint64(162) << "应答 162 / 请求 164";
        QTest::newRow("none yet") << qint64(0) << qint64(0) << "应答 0 / 请求 0";
    }
    void liveCounts()
    {
        QFETCH(qint64, requests);
        QFETCH(qint64, goodReplies);
        QFETCH(QString, expected);
        LinkCounters counters;
        counters.requests = requests;
        counters.goodReplies = goodReplies;
        QCOMPARE(liveCountsText(counters), expected);
    }

    void recordingInWords_data()
    {
        QTest::addColumn<bool>("known");
        QTest::addColumn<bool>("recording");
        QTest::addColumn<int>("resumedAgo"); // seconds before now; −1: not resumed
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("countingFor"); // seconds since the first tick; −1: not set
        QTest::newRow("unknown") << false << false << -1 << QString()
                                 << QStringLiteral("记录状态未知") << -1;
        QTest::newRow("recording")
            << true << true << -1 << QString() << QStringLiteral("记录中  60 行/分钟") << -1;
        QTest::newRow("resumed 59 s ago")
            << true << true << 59 << QString() << QStringLiteral("记录已恢复  60 行/分钟") << -1;
        QTest::newRow("resumed a minute ago")
            << true << true << 60 << QString() << QStringLiteral("记录中  60 行/分钟") << -1;
        QTest::newRow("not recording, and why")
            << true << false << -1 << QStringLiteral("disk full")
            << QStringLiteral("未记录: disk full") << -1;
        // The first minute after the start: the seconds counted so far.
        QTest::newRow("59 s after the start")
            << true << true << -1 << QString() << QStringLiteral("记录中  60 行/60 秒") << 59;
        QTest::newRow("a minute after the start")
            << true << true << -1 << QString() << QStringLiteral("记录中  60 行/分钟") << 60;
        QTest::newRow("at the first tick")
            << true << true << -1 << QString() << QStringLiteral("记录中  60 行/1 秒") << 0;
        QTest::newRow("the clock set back since")
            << true << true << -1 << QString() << QStringLiteral("记录中  60 行/分钟") << -5;
    }
    void recordingInWords()
    {
        QFETCH(bool, known);
        QFETCH(bool, recording);
        QFETCH(int, resumedAgo);
        QFETCH(QString, reason);
        QFETCH(QString, expected);
        QFETCH(int, countingFor);
        RecordingStatus status;
        if (countingFor != -1)
            status.countingSince = kNoon.addSecs(-countingFor);
        status.recording = recording;
        status.rowsLastMinute = 60;
        status.reason = reason;
        if (resumedAgo >= 0)
            status.resumedAt = kNoon.addSecs(-resumedAgo);
        QCOMPARE(recordingText(status, known, kNoon), expected);
    }

    void newestRowInWords_data()
    {
        QTest::addColumn<bool>("recorded");
        QTest::addColumn<QString>("expected");
        QTest::newRow("none yet") << false << QStringLiteral("无记录");
        QTest::newRow("a row") << true << QStringLiteral("最新记录 2026-03-14 12:00:00");
    }
    void newestRowInWords()
    {
        QFETCH(bool, recorded);
        QFETCH(QString, expected);
        QCOMPARE(newestRowText(recorded ? std::optional(kNoon) : std::nullopt), expected);
    }

    void spansOfEarlierRunsFromTheEventsTable()
    {
        const QString path = m_dir.filePath(QStringLiteral("earlier.db"));
        {
            RecordingStore store(QStringLiteral("earlier-maker"));
            QVERIFY(store.open(path));
        }
        {
            EventLog earlier(QStringLiteral("earlier-events"));
            QVERIFY(earlier.open(path));
            auto link = [](int secondsBefore, LinkState state, const QString &reason) {
                return Event{kNoon.addSecs(-secondsBefore), EventKind::Link,
                             QStringLiteral("端口 1 /dev/ttyUSB0"), linkEventDetail(state, reason)};
            };
            earlier.appendEvent(link(100, LinkState::NoAnswer, QStringLiteral("CRC error")));
            earlier.appendEvent(
                Event{kNoon.addSecs(-90), EventKind::Recording, path, QStringLiteral("记录中")});
            earlier.appendEvent(link(50, LinkState::Live, {}));
            earlier.appendEvent(
                link(30, LinkState::PortLost, QStringLiteral("Input/output error")));
            earlier.appendEvent(link(10, LinkState::OpenFailed, QStringLiteral("gone")));
            earlier.appendEvent(link(90000, LinkState::NoAnswer, QStringLiteral("too old")));
        }
        SystemClock::setFixed(kNoon);
        LinkHealth link;
        HealthMonitor monitor(&link);
        Recorder recorder(nullptr, QStringLiteral("earlier-recorder"));
        monitor.watchRecorder(&recorder);
        QCOMPARE(monitor.notLiveSpans().size(),
                 size_t(1)); // only this run's, until the table opens
        recorder.load(path);
        recorder.tick();
        const std::vector<NotLiveSpan> &spans = monitor.notLiveSpans();
        QCOMPARE(spans.size(), size_t(3));
        QCOMPARE(spans[0].from, kNoon.addSecs(-100));
        QCOMPARE(spans[0].to, std::optional<QDateTime>(kNoon.addSecs(-50)));
        QCOMPARE(spans[1].from, kNoon.addSecs(-30));
        QCOMPARE(spans[1].to, std::optional<QDateTime>(kNoon)); // that run ended not live
        QCOMPARE(spans[2].from, kNoon);
        QVERIFY(!spans[2].to);
    }

    // A link event's state: by its code where it has one, whatever its words;
    // by its words (as earlier versions wrote them) where it has none.
    void linkStateReadBackFromAnEvent_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<int>("state"); // -1: none
        const QString noAnswer = linkEventDetail(LinkState::NoAnswer, QStringLiteral("CRC error"));
        QTest::newRow("code") << "port_lost"
                              << "端口丢失: gone" << int(LinkState::PortLost);
        QTest::newRow("code, words of another wording") << "live"
                                                        << "link up" << int(LinkState::Live);
        QTest::newRow("code wins over the words")
            << "open_failed" << noAnswer << int(LinkState::OpenFailed);
        QTest::newRow("unknown code, whatever the words") << "flapping" << noAnswer << -1;
        QTest::newRow("no code: the state word")
            << "" << linkEventDetail(LinkState::Live, {}) << int(LinkState::Live);
        QTest::newRow("no code: word and reason") << "" << noAnswer << int(LinkState::NoAnswer);
        QTest::newRow("no code: a longer word") << ""
                                                << "在线吗" << -1;
        QTest::newRow("no code: no state") << ""
                                           << "记录中" << -1;
    }
    void linkStateReadBackFromAnEvent()
    {
        QFETCH(QString, code);
        QFETCH(QString, detail);
        QFETCH(int, state);
        const Event event{kNoon, EventKind::Link, QStringLiteral("端口 1"), detail, code};
        QCOMPARE(linkStateOfEvent(event),
                 state < 0 ? std::nullopt : std::optional<LinkState>(LinkState(state)));
    }

    // ---- The band behind the curves ----

    // The band of a redraw takes only the spans of the samples shown, however
    // many a long run has kept: one ending exactly at the first sample or
    // starting exactly at the last is among them, one a second beyond is not.
    void spansWithinTheSamplesShown_data()
    {
        QTest::addColumn<int>("from"); // seconds after noon
        QTest::addColumn<int>("to");
        QTest::addColumn<QVector<int>>("found"); // from, to of each span found
        QTest::newRow("ends exactly at from") << 10 << 15 << QVector<int>{0, 10};
        QTest::newRow("ended a second before from") << 11 << 15 << QVector<int>{};
        QTest::newRow("starts exactly at to") << 15 << 20 << QVector<int>{20, 30};
        QTest::newRow("starts a second after to") << 15 << 19 << QVector<int>{};
        QTest::newRow("the open one ends now") << 35 << 100 << QVector<int>{40, 50};
        QTest::newRow("all of them") << -5 << 100 << QVector<int>{0, 10, 20, 30, 40, 50};
    }
    void spansWithinTheSamplesShown()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QVector<int>, found);
        const QDateTime noon(QDate(2026, 12, 7), QTime(12, 0));
        const auto serial = [&noon](int seconds) {
            const QDateTime at = noon.addSecs(seconds);
            return daySerial(at.date()) + dayFraction(at.time());
        };
        const std::vector<NotLiveSpan> spans{{noon, noon.addSecs(10)},
                                             {noon.addSecs(20), noon.addSecs(30)},
                                             {noon.addSecs(40), std::nullopt}};
        const std::vector<Chart::TimeSpan> within =
            Chart::spansWithin(spans, serial(from), serial(to), serial(50));
        QCOMPARE(int(within.size()) * 2, found.size());
        for (int i = 0; i < int(within.size()); ++i) {
            QCOMPARE(within[i].from, serial(found[2 * i]));
            QCOMPARE(within[i].to, serial(found[2 * i + 1]));
        }
    }

    // The monitor keeps a day of spans behind now: one that ended exactly a
    // day ago stays, one that ended a second earlier goes, an open one stays.
    void spansEndedBeforeADayGo_data()
    {
        QTest::addColumn<int>("endedAgo"); // seconds before the limit; -1: still open
        QTest::addColumn<bool>("kept");
        QTest::newRow("exactly at the limit") << 0 << true;
        QTest::newRow("a second before it") << 1 << false;
        QTest::newRow("still open") << -1 << true;
    }
    void spansEndedBeforeADayGo()
    {
        QFETCH(int, endedAgo);
        QFETCH(bool, kept);
        const QDateTime limit(QDate(2026, 12, 6), QTime(12, 0));
        const QDateTime began = limit.addSecs(-3600);
        std::vector<NotLiveSpan> spans{
            {began, endedAgo < 0 ? std::nullopt : std::optional(limit.addSecs(-endedAgo))},
            {limit.addSecs(60), limit.addSecs(120)}};
        dropSpansEndedBefore(spans, limit);
        QCOMPARE(int(spans.size()), kept ? 2 : 1);
        QCOMPARE(spans.back().from, limit.addSecs(60));
    }

    void bandCoversTheSamplesOfNotLiveSpans()
    {
        Chart::TrendBuffer buffer;
        Chart::TrendView view;
        view.sampleStep = 150;
        view.windowOffset = 0;
        view.writePosition = Chart::kLivePosition;
        const double day = 46000;
        // Positions 1..60 recorded one second apart from noon; 61 on never loaded.
        for (int p = 1; p <= 60; ++p) {
            buffer.dates[p] = day;
            buffer.times[p] = 0.5 + p / 86400.0;
        }
        const std::vector<Chart::TimeSpan> spans{
            {day + 0.5 + 10 / 86400.0, day + 0.5 + 12 / 86400.0},
            {day + 0.5 + 59.5 / 86400.0, day + 1}};
        const QVector<Stroke> band = Chart::notLiveBand(buffer, view, spans);
        QCOMPARE(band.size(), 2); // positions 10 to 12, and 60
        QCOMPARE(band[0].from, QPointF(11 * 150.0, 0));
        QCOMPARE(band[0].to, QPointF(11 * 150.0, ChartSurface::kHeight));
        QCOMPARE(band[0].width, 30); // three sample steps of 150 twips
        QCOMPARE(band[1].from.x(), 60 * 150.0);
        QCOMPARE(band[1].width, 10);
        QCOMPARE(band[0].colour, Chart::notLiveBandColour());
        QVERIFY(band[0].colour.alpha() < 255); // the grid shows through
        QVERIFY(Chart::notLiveBand(buffer, view, {}).isEmpty());
        // A span before the first sample shades nothing.
        QVERIFY(Chart::notLiveBand(buffer, view, {{day - 1, day}}).isEmpty());
    }

    void bandLiesBetweenTheGridAndTheCurves()
    {
        ChartSurface surface;
        TrendChart chart;
        chart.attachSurface(&surface);
        const Stroke mark{QPointF(150, 0), QPointF(150, ChartSurface::kHeight),
                          Chart::notLiveBandColour(), 10, Qt::SolidLine};
        chart.setUnderlay([&](const Chart::TrendBuffer &, const Chart::TrendView &) {
            return QVector<Stroke>{mark};
        });
        chart.redraw();
        const QVector<Stroke> grid = Chart::gridStrokes();
        const QVector<Stroke> &strokes = surface.strokes();
        QVERIFY(strokes.size() > grid.size() + 1);
        QCOMPARE(strokes.mid(0, grid.size()), grid);
        QCOMPARE(strokes.at(grid.size()), mark);
        for (int i = grid.size() + 1; i < strokes.size(); ++i)
            QVERIFY(strokes.at(i).colour != Chart::notLiveBandColour());
    }

    void overviewChartShadesWhileNotLive()
    {
        // A live window of rows recorded after this moment, while the link
        // was not live (it has not been opened since).
        const QDateTime now = SystemClock::now();
        {
            RecordingStore store(QStringLiteral("band-writer"));
            QVERIFY(store.open(m_dir.filePath(QStringLiteral("Rdatabj.db"))));
            for (int id = 1; id <= Chart::kLiveLength; ++id) {
                const QDateTime at = now.addSecs(id);
                QVERIFY(recordRow(store, RecordTable::PvData, id, daySerial(at.date()),
                                  dayFraction(at.time()), {}));
            }
        }
        SystemClock::setFixed(now.addSecs(Chart::kLiveLength + 1));
        delete m_window;
        m_window = new OverviewWindow;
        const QVector<Stroke> &strokes = m_window->chartSurface()->strokes();
        const auto band = std::count_if(strokes.begin(), strokes.end(), [](const Stroke &s) {
            return s.colour == Chart::notLiveBandColour();
        });
        // Zoom 1 draws 60 sample steps, all of them shaded: one stroke over
        // the whole width.
        QCOMPARE(band, 1);
        const auto it = std::find_if(strokes.begin(), strokes.end(), [](const Stroke &s) {
            return s.colour == Chart::notLiveBandColour();
        });
        QCOMPARE(it->width, 600); // 60 steps of 150 twips
    }

    // ---- The strip on the overview ----

    void stripBelowTheLayoutCoversNothing()
    {
        auto *strip = m_window->findChild<StatusStrip *>(QStringLiteral("StatusStrip"));
        QVERIFY(strip);
        const int designedHeight = twipsToPixels(11085);
        QCOMPARE(strip->geometry().top(), designedHeight);
        QCOMPARE(m_window->height(), designedHeight + strip->height());
        QCOMPARE(strip->width(), m_window->width());
        // No control of the layout reaches into the strip.
        for (QWidget *child : m_window->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            if (child != strip && child->isVisible())
                QVERIFY2(!child->geometry().intersects(strip->geometry()),
                         qPrintable(child->objectName()));
        }
        QCOMPARE(stripText("StripLink"), QStringLiteral("未打开"));
        QVERIFY(allBoxesMarked(true)); // the zeros at start are no reading
    }

    void liveLostAndBackWithoutTheOperator()
    {
        Simulator sim;
        QVERIFY(sim.start(1));
        pressOpen();
        QTRY_COMPARE_WITH_TIMEOUT(stripText("StripLink"), QStringLiteral("在线"), kLiveWaitMs);
        // Each table's boxes once the poll has read it.
        QTRY_VERIFY(allBoxesMarked(false));
        QCOMPARE(stripLabel("StripLink")->palette().color(QPalette::Window), QColor(kLiveColour));
        QVERIFY(
            stripText("StripSettings").startsWith(QStringLiteral("端口 1  9600 无校验  地址 1")));
        QCOMPARE(stripLabel("StripSettings")->toolTip(),
                 linkSettingsText(linkHealth()->settings()));
        // While live the strip counts the replies as they come.
        QVERIFY(stripText("StripDetail").startsWith(QStringLiteral("应答 ")));
        const qint64 replies = linkHealth()->counters().goodReplies;
        QTRY_VERIFY_WITH_TIMEOUT(linkHealth()->counters().goodReplies > replies, kLiveWaitMs);
        // A poll between two refreshes moves the counters, not the text: the
        // strip repaints them at most once a second, and then as they are.
        auto *refresh = m_window->findChild<QTimer *>(QStringLiteral("StripRefresh"));
        QVERIFY(refresh);
        QCOMPARE(refresh->interval(), 1000);
        refresh->stop();
        const QString counted = stripText("StripDetail");
        QTRY_VERIFY_WITH_TIMEOUT(liveCountsText(linkHealth()->counters()) != counted, kLiveWaitMs);
        QCOMPARE(stripText("StripDetail"), counted);
        m_window->findChild<StatusStrip *>(QStringLiteral("StatusStrip"))->refresh();
        QCOMPARE(stripText("StripDetail"), liveCountsText(linkHealth()->counters()));
        refresh->start();

        // What the boxes show and their computed colours, before the device goes.
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QLabel *>(box("D_3W", 0))->text() != "0",
                                 kLiveWaitMs);
        QVERIFY(sim.vanish());
        QTRY_COMPARE_WITH_TIMEOUT(stripText("StripLink"), QStringLiteral("端口丢失"), kLiveWaitMs);
        QTRY_VERIFY(allBoxesMarked(true));
        const auto *value = qobject_cast<QLabel *>(box("D_3W", 0));
        const QString shown = value->text();
        const QColor relayColour = box("D_1R", 0)->palette().color(QPalette::Window);
        QTest::qWait(600); // a display tick and a poll later, nothing was changed underneath
        QCOMPARE(value->text(), shown);
        QCOMPARE(box("D_1R", 0)->palette().color(QPalette::Window), relayColour);
        QCOMPARE(stripLabel("StripLink")->palette().color(QPalette::Window), QColor(kFaultColour));
        QVERIFY(stripText("StripDetail").contains(QStringLiteral("最后应答")));

        QVERIFY(sim.comeBack());
        QTRY_COMPARE_WITH_TIMEOUT(stripText("StripLink"), QStringLiteral("在线"), kRecoveryWaitMs);
        QTRY_VERIFY(allBoxesMarked(false));
        QCOMPARE(linkHealth()->counters().reopens, qint64(1));
    }

    // "打开" again on a live port: until the instrument's first reply the
    // boxes show nothing read on the new opening.
    void openingAgainMarksTheBoxesAtOnce()
    {
        Simulator sim;
        QVERIFY(sim.start(1));
        pressOpen();
        QTRY_COMPARE_WITH_TIMEOUT(stripText("StripLink"), QStringLiteral("在线"), kLiveWaitMs);
        QTRY_VERIFY(allBoxesMarked(false));
        pressOpen();
        QCOMPARE(linkHealth()->state(), LinkState::Opening);
        QVERIFY(allBoxesMarked(true));
    }

    void silentInstrumentIsAmber()
    {
        Simulator sim({"--silent"});
        QVERIFY(sim.start(1));
        pressOpen();
        QTRY_COMPARE_WITH_TIMEOUT(stripText("StripLink"), QStringLiteral("无应答"), kLiveWaitMs);
        QCOMPARE(stripLabel("StripLink")->palette().color(QPalette::Window),
                 QColor(kNoAnswerColour));
        QVERIFY(stripLabel("StripDetail")
                    ->toolTip()
                    .endsWith(QStringLiteral("no reply from address 1 in 94 ms")));
        QCOMPARE(stripText("StripDetail"), QStringLiteral("从未应答  地址 1 在 94 ms 内无应答"));
        QVERIFY(allBoxesMarked(true));
        pressClose();
        QCOMPARE(stripText("StripLink"), QStringLiteral("未打开"));
        QVERIFY(allBoxesMarked(true));
    }

    void failedOpeningSaysWhy()
    {
        pressOpen();
        QCOMPARE(stripText("StripLink"), QStringLiteral("打开失败"));
        // The reason in Chinese; the system's own words follow in the tool tip.
        const QString device = m_dir.filePath(QStringLiteral("no-device"));
        QCOMPARE(stripLabel("StripDetail")->toolTip(),
                 QStringLiteral("从未应答  ") + device + QStringLiteral(": 设备不存在\n") + device +
                     QStringLiteral(": No such file or directory"));
        QCOMPARE(toolHealthMonitor(linkHealth())->recentEvents(1).front().detail,
                 QStringLiteral("打开失败: ") + device + QStringLiteral(": 设备不存在"));
        // Polling started all the same, and the port is tried again.
        QVERIFY(Met1()->isPolling());
        QVERIFY(portReconnection()->retrying());
    }

    // Another tool holds the port (as an open port of ours holds it): "打开"
    // is refused with "端口被占用" instead of polling beside it, and the port
    // is taken once the other lets it go.
    void portInUseIsRefused()
    {
        Simulator sim;
        QVERIFY(sim.start(1));
        const int other = ::open(QFile::encodeName(sim.linkPath()).constData(),
                                 O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(other >= 0);
        QCOMPARE(::flock(other, LOCK_EX | LOCK_NB), 0);
        QVERIFY(portInUse(sim.linkPath()));
        pressOpen();
        QCOMPARE(stripText("StripLink"), QStringLiteral("打开失败"));
        QVERIFY2(stripText("StripDetail").endsWith(QStringLiteral(": 端口被占用")),
                 qPrintable(stripText("StripDetail")));
        QVERIFY2(stripLabel("StripDetail")
                     ->toolTip()
                     .endsWith(QStringLiteral(": port in use by another program")),
                 qPrintable(stripLabel("StripDetail")->toolTip()));
        ::close(other);
        QTRY_COMPARE_WITH_TIMEOUT(stripText("StripLink"), QStringLiteral("在线"), kLiveWaitMs);
        // Held now by this tool: the next one is refused.
        QVERIFY(portInUse(sim.linkPath()));
        pressClose();
        QVERIFY(!portInUse(sim.linkPath()));
    }

    void detailsViewFromClickAndKey()
    {
        Simulator sim({"--drop", "50"});
        QVERIFY(sim.start(1));
        pressOpen();
        QTRY_VERIFY_WITH_TIMEOUT(linkHealth()->counters().timeouts > 0, kLiveWaitMs);
        auto *strip = m_window->findChild<StatusStrip *>(QStringLiteral("StatusStrip"));
        QTest::mouseClick(strip, Qt::LeftButton);
        DetailsView *details = strip->details();
        QVERIFY(details);
        QVERIFY(details->isVisible());
        QCOMPARE(details->windowTitle(), QStringLiteral("通讯状态"));
        auto *events = details->findChild<QListWidget *>(QStringLiteral("DetailEvents"));
        QVERIFY(events->count() >= 2);
        // Newest first: the last change of the link leads the list.
        QVERIFY(events->item(0)->text().contains(QStringLiteral("链路")));
        auto *counters = details->findChild<QLabel *>(QStringLiteral("DetailCounters"));
        QVERIFY(counters->text().startsWith(QStringLiteral("请求 ")));

        Met1()->stopPolling();
        QTest::mouseClick(details->findChild<QPushButton *>(QStringLiteral("DetailReset")),
                          Qt::LeftButton);
        QCOMPARE(linkHealth()->counters().requests, qint64(0));
        QCOMPARE(counters->text(), countersText(LinkCounters{}));

        details->hide();
        QTest::keyClick(m_window, Qt::Key_F10);
        QVERIFY(details->isVisible());
        details->hide();
    }

    void detailsViewNamesTheAdaptersDevice()
    {
        QTemporaryDir byId;
        qputenv("ZELMAR_SERIAL_BY_ID", QFile::encodeName(byId.path()));
        Simulator sim;
        QVERIFY(sim.start(1));
        const QString node = QFileInfo(sim.linkPath()).canonicalFilePath();
        const QString name = byId.filePath(QStringLiteral("usb-FTDI_FT232R_A10K7-if00-port0"));
        QVERIFY(QFile::link(node, name));
        pressOpen();
        QTRY_COMPARE_WITH_TIMEOUT(stripText("StripLink"), QStringLiteral("在线"), kLiveWaitMs);
        QTest::keyClick(m_window, Qt::Key_F10);
        auto *strip = m_window->findChild<StatusStrip *>(QStringLiteral("StatusStrip"));
        DetailsView *details = strip->details();
        QVERIFY(details && details->isVisible());
        const QString shown = details->findChild<QLabel *>(QStringLiteral("DetailLink"))->text();
        QVERIFY2(shown.contains(QStringLiteral("设备 %1 → %2").arg(name, node)), qPrintable(shown));
        details->hide();
        qunsetenv("ZELMAR_SERIAL_BY_ID");
    }

    void configurationWindowShowsTheLinkAndMarksReadBack()
    {
        auto config = std::make_unique<ConfigWindow>();
        config->show();
        auto *state = config->findChild<QLabel *>(QStringLiteral("ConfigLinkState"));
        QVERIFY(state);
        QCOMPARE(state->text(), QStringLiteral("未打开"));
        QWidget *readBack = config->findChild<QWidget *>(QStringLiteral("D_4W(0)"));
        QVERIFY(StaleMarker::isMarked(readBack)); // "0" before any read is no reading

        Simulator sim;
        QVERIFY(sim.start(1));
        pressOpen();
        config->readCycle();
        QCOMPARE(state->text(), QStringLiteral("在线"));
        QVERIFY(!StaleMarker::isMarked(readBack));

        // A read cycle that fails marks them again, whatever the link did since.
        QVERIFY(sim.vanish());
        config->readCycle();
        QVERIFY(StaleMarker::isMarked(readBack));
        QCOMPARE(state->text(), QStringLiteral("端口丢失"));
    }

    // Reads of one table, one row per edge: '+' a read that delivered it, '-' one that did not.
    void tableFreshness_data()
    {
        QTest::addColumn<QString>("reads");
        QTest::addColumn<bool>("fresh");
        QTest::newRow("nothing read yet") << "" << false;
        QTest::newRow("never delivered") << "--" << false;
        QTest::newRow("first read") << "+" << true;
        QTest::newRow("one failed read") << "+-" << true;
        QTest::newRow("two failed reads") << "+--" << false;
        QTest::newRow("read again") << "+--+" << true;
        QTest::newRow("failures not in a row") << "+-+-+-" << true;
        QTest::newRow("many failed, one read") << "------+" << true;
    }
    void tableFreshness()
    {
        QFETCH(QString, reads);
        QFETCH(bool, fresh);
        TableFreshness table;
        for (const QChar read : reads)
            table.read(read == u'+');
        QCOMPARE(table.fresh(), fresh);
        table.reset();
        QVERIFY(!table.fresh());
    }

    // An instrument that answers the value read with an exception: the link is
    // live, but the values it shows were never read and are marked; the
    // status and relay boxes, read well, are not.
    void exceptionRepliesMarkTheirTable()
    {
        Simulator sim({"--exception", "1-16"});
        QVERIFY(sim.start(1));
        pressOpen();
        QTRY_COMPARE_WITH_TIMEOUT(stripText("StripLink"), QStringLiteral("在线"), kLiveWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!StaleMarker::isMarked(box("D_1R", 0)), kLiveWaitMs);
        QTest::qWait(1200); // two more polls
        QCOMPARE(stripText("StripLink"), QStringLiteral("在线"));
        for (int i = 0; i < 5; ++i)
            QVERIFY2(StaleMarker::isMarked(box("D_3W", i)), qPrintable(boxName("D_3W", i)));
        for (int i = 0; i < 16; ++i)
            QVERIFY2(!StaleMarker::isMarked(box("D_2R", i)), qPrintable(boxName("D_2R", i)));
        for (int i = 0; i < 4; ++i)
            QVERIFY2(!StaleMarker::isMarked(box("D_1R", i)), qPrintable(boxName("D_1R", i)));
        QVERIFY(linkHealth()->counters().exceptions >= 2);
    }

    // A line that loses one request in ten: failed polls are counted, but the
    // strip stays "在线", the boxes stay unmarked and no outage is written.
    void imperfectLineIsNoOutage()
    {
        Simulator sim({"--drop", "10"});
        QVERIFY(sim.start(1));
        QSignalSpy changes(linkHealth(), &LinkHealth::stateChanged);
        pressOpen();
        QTRY_VERIFY_WITH_TIMEOUT(linkHealth()->counters().failedPolls >= 3, 4 * kLiveWaitMs);
        QCOMPARE(stripText("StripLink"), QStringLiteral("在线"));
        QVERIFY(allBoxesMarked(false));
        QList<LinkState> states;
        for (const QList<QVariant> &args : changes)
            states << args.at(1).value<LinkState>();
        QCOMPARE(states, (QList<LinkState>{LinkState::Opening, LinkState::Live}));
        auto *strip = m_window->findChild<StatusStrip *>(QStringLiteral("StatusStrip"));
        strip->showDetails();
        auto *counters = strip->details()->findChild<QLabel *>(QStringLiteral("DetailCounters"));
        QTRY_VERIFY(counters->text().contains(QStringLiteral("失败轮询 ")));
        strip->details()->hide();
    }

    // The configuration window's read-back under the same rule: one failed
    // read cycle leaves what was read standing; cycles refused with an
    // exception while the link stays live mark it.
    void configurationReadBackFollowsTheSameRule()
    {
        auto config = std::make_unique<ConfigWindow>();
        config->show();
        QWidget *readBack = config->findChild<QWidget *>(QStringLiteral("D_4W(0)"));
        {
            // Every fourth request lost: the second cycle's second read.
            Simulator sim({"--drop", "25"});
            QVERIFY(sim.start(1));
            pressOpen();
            Met1()->stopPolling();
            config->readCycle();
            QVERIFY(!StaleMarker::isMarked(readBack));
            config->readCycle();
            QCOMPARE(linkHealth()->counters().timeouts, qint64(1));
            QVERIFY(!StaleMarker::isMarked(readBack));
            config->readCycle();
            QVERIFY(!StaleMarker::isMarked(readBack));
            pressClose();
        }
        // The holding registers 17..20 are refused, the values still answer.
        Simulator sim({"--exception", "17-20"});
        QVERIFY(sim.start(1));
        pressOpen();
        QTRY_COMPARE_WITH_TIMEOUT(linkHealth()->state(), LinkState::Live, kLiveWaitMs);
        config->readCycle();
        config->readCycle();
        QCOMPARE(linkHealth()->state(), LinkState::Live);
        QCOMPARE(config->findChild<QLabel *>(QStringLiteral("ConfigLinkState"))->text(),
                 QStringLiteral("在线"));
        QVERIFY(StaleMarker::isMarked(readBack));
    }

    // Read cycles that fail while the instrument still answers the others:
    // after a good cycle, two failed ones in a row mark the read-back.
    void failedReadCyclesOnALiveLinkMarkTheReadBack()
    {
        auto config = std::make_unique<ConfigWindow>();
        config->show();
        QWidget *readBack = config->findChild<QWidget *>(QStringLiteral("D_4W(0)"));
        // Requests 3, 5, 8 ... lost: each cycle after the first loses one of its two reads.
        Simulator sim({"--drop", "40"});
        QVERIFY(sim.start(1));
        pressOpen();
        Met1()->stopPolling();
        config->readCycle();
        QVERIFY(!StaleMarker::isMarked(readBack));
        config->readCycle();
        QVERIFY(!StaleMarker::isMarked(readBack));
        config->readCycle();
        QCOMPARE(linkHealth()->state(), LinkState::Live);
        QCOMPARE(linkHealth()->counters().timeouts, qint64(2));
        QVERIFY(StaleMarker::isMarked(readBack));
    }

    void eventsRowsForEachTransition()
    {
        Recorder recorder(nullptr, QStringLiteral("health-recorder"));
        toolHealthMonitor(linkHealth())->watchRecorder(&recorder);
        recorder.load(m_dir.filePath(QStringLiteral("events.db")));
        recorder.tick();
        QCOMPARE(stripText("StripRecording").left(3), QStringLiteral("记录中"));

        Simulator sim;
        QVERIFY(sim.start(1));
        pressOpen();
        QTRY_COMPARE_WITH_TIMEOUT(linkHealth()->state(), LinkState::Live, kLiveWaitMs);
        pressClose();
        const std::vector<Event> stored = toolHealthMonitor(linkHealth())->events().newestEvents(3);
        QCOMPARE(stored.size(), size_t(3));
        QCOMPARE(stored[0].kind, EventKind::Link);
        QCOMPARE(stored[0].detail, QStringLiteral("未打开"));
        QCOMPARE(stored[1].detail, QStringLiteral("在线"));
        QCOMPARE(stored[2].detail, QStringLiteral("正在打开"));
        QCOMPARE(stored[0].state + ' ' + stored[1].state + ' ' + stored[2].state,
                 QStringLiteral("not_opened live opening"));
        QVERIFY(stored[0].source.startsWith(QStringLiteral("端口 1 ")));
        QVERIFY(toolHealthMonitor(linkHealth())->events().pending().empty());
        // The spans for the chart: not live until the first good poll, and since "关闭".
        const std::vector<NotLiveSpan> &spans = toolHealthMonitor(linkHealth())->notLiveSpans();
        QVERIFY(!spans.empty());
        QVERIFY(!spans.back().to.has_value());
    }

    void notRecordingIsSaidInTheStrip()
    {
        QFile file(m_dir.filePath(QStringLiteral("foreign.db")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("a letter, not a database\n");
        file.close();
        Recorder recorder(nullptr, QStringLiteral("foreign-recorder"));
        toolHealthMonitor(linkHealth())->watchRecorder(&recorder);
        recorder.load(file.fileName());
        recorder.tick();
        QTRY_COMPARE(stripText("StripRecording"),
                     QStringLiteral("未记录: not a recording database"));
        QCOMPARE(stripLabel("StripRecording")->toolTip(), file.fileName());
        QCOMPARE(stripText("StripNewest"), QStringLiteral("无记录"));
    }

    // ---- The historian ----

    void historianAbsentWhenNoneConfigured()
    {
        QLabel *field = stripLabel("StripHistorian");
        QVERIFY(field);
        QVERIFY(!field->isVisible());
        Historian none(ForwarderSettings{}, QStringLiteral("health-none"));
        none.start();
        toolHealthMonitor(linkHealth())->watchHistorian(&none);
        auto *strip = m_window->findChild<StatusStrip *>(QStringLiteral("StatusStrip"));
        strip->refresh();
        QVERIFY(!field->isVisible());
        // The detail keeps its whole width.
        QCOMPARE(stripLabel("StripDetail")->width(), twipsToPixels(4560));
    }

    void unreachableHistorianInTheStrip()
    {
        // A Unix socket folder where no server listens.
        ForwarderSettings settings;
        settings.target = parseHistorianUrl(
            QStringLiteral("postgresql://zelmar:pw@localhost:5999/historian?host=") +
            m_dir.filePath(QStringLiteral("no-server")));
        QVERIFY(settings.target.isValid());
        settings.station = QStringLiteral("HEALTH");
        settings.databasePath = m_dir.filePath(QStringLiteral("historian.db"));
        RecordingStore recording(QStringLiteral("health-historian-store"));
        QVERIFY(recording.open(settings.databasePath)); // what the forwarder reads
        Historian historian(settings, QStringLiteral("health-historian"));
        toolHealthMonitor(linkHealth())->watchHistorian(&historian);
        historian.start();
        QTRY_VERIFY2_WITH_TIMEOUT(
            stripText("StripHistorian").startsWith(QStringLiteral("历史库 服务器不可达: ")),
            qPrintable(stripText("StripHistorian")), kRecoveryWaitMs);
        QLabel *field = stripLabel("StripHistorian");
        QVERIFY(field->isVisible());
        QCOMPARE(field->toolTip(), field->text()); // the whole reason, however long
        QCOMPARE(field->palette().color(QPalette::WindowText), QColor(kFaultColour));
        // Beside it the detail, narrowed, and nothing overlaps.
        QVERIFY(!stripLabel("StripDetail")->geometry().intersects(field->geometry()));
        QVERIFY(!stripLabel("StripRecording")->geometry().intersects(field->geometry()));
        historian.stop();
    }

    void invalidHistorianAddressHidesThePassword()
    {
        ForwarderSettings settings;
        // A percent code that neither Qt's URL parser nor libpq reads, in the password.
        settings.target =
            parseHistorianUrl(QStringLiteral("postgresql://zelmar:s3cr%zzet@localhost/historian"));
        QVERIFY(!settings.target.isValid());
        settings.databasePath = m_dir.filePath(QStringLiteral("historian.db"));
        Historian historian(settings, QStringLiteral("health-invalid"));
        toolHealthMonitor(linkHealth())->watchHistorian(&historian);
        historian.start();
        auto *strip = m_window->findChild<StatusStrip *>(QStringLiteral("StatusStrip"));
        strip->refresh();
        QLabel *field = stripLabel("StripHistorian");
        QVERIFY2(field->text().startsWith(QStringLiteral("历史库 地址无效: ")),
                 qPrintable(field->text()));
        QVERIFY2(field->toolTip().contains(QStringLiteral("postgresql://zelmar:****@localhost")),
                 qPrintable(field->toolTip()));
        for (const QString &shown : {field->text(), field->toolTip()})
            QVERIFY2(!shown.contains(QStringLiteral("s3cr")), qPrintable(shown));
    }

    void historianEventsInTheEventsTable()
    {
        Recorder recorder(nullptr, QStringLiteral("historian-events-recorder"));
        toolHealthMonitor(linkHealth())->watchRecorder(&recorder);
        recorder.load(m_dir.filePath(QStringLiteral("historian-events.db")));
        recorder.tick();
        Historian historian(ForwarderSettings{}, QStringLiteral("health-events"));
        toolHealthMonitor(linkHealth())->watchHistorian(&historian);
        // What the forwarder says after the server dropped rows it had already.
        const ServerEvent sent{kNoon, QStringLiteral("duplicate"), QStringLiteral("forwarder"),
                               QStringLiteral("3 of 10 pv_data rows were on the server already"),
                               std::nullopt};
        emit historian.eventWritten(QStringLiteral("PLANT-1"), sent);
        const std::vector<Event> stored = toolHealthMonitor(linkHealth())->events().newestEvents(1);
        QCOMPARE(stored.size(), size_t(1));
        QCOMPARE(stored[0].kind, EventKind::Historian);
        QCOMPARE(stored[0].when, kNoon);
        QCOMPARE(stored[0].source, QStringLiteral("forwarder (station PLANT-1)"));
        QCOMPARE(stored[0].detail, QStringLiteral("duplicate: 3 of 10 pv_data rows were on the "
                                                  "server already"));
        // Listed in the details view with the link's and the recording's events.
        QCOMPARE(toolHealthMonitor(linkHealth())->recentEvents(1).front().kind,
                 EventKind::Historian);
        QVERIFY(eventLine(stored[0]).contains(QStringLiteral("  历史库  ")));
    }
    // ---- Unit names ----

    void unitNamesChecked_data()
    {
        QTest::addColumn<QVector<int>>("types"); // per channel; -1: never read well
        QTest::addColumn<QStringList>("typed");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QStringList>("kept");
        QTest::addColumn<QVector<int>>("changed");
        const QStringList before{"", "MPa", "", ""};
        const QVector<int> linear{19, 19, 19, 19};
        QTest::newRow("a thermocouple, resistance and unknown channel keep theirs")
            << QVector<int>{13, 16, -1, 17} << QStringList{"x", "y", "z", "m³/h"} << true
            << QStringList{"", "MPa", "", "m³/h"} << QVector<int>{3};
        QTest::newRow("the last linear type")
            << QVector<int>{31, 32, 0, 0} << QStringList{"%", "y", "", ""} << true
            << QStringList{"%", "MPa", "", ""} << QVector<int>{0};
        QTest::newRow("blanks trimmed: the same name is no change")
            << linear << QStringList{"", "  MPa ", "", ""} << true << before << QVector<int>{};
        QTest::newRow("emptied: the name cleared")
            << linear << QStringList{"", "", "", ""} << true << QStringList{"", "", "", ""}
            << QVector<int>{1};
        QTest::newRow("the longest name")
            << linear << QStringList{QString(16, 'm'), "MPa", "", ""} << true
            << QStringList{QString(16, 'm'), "MPa", "", ""} << QVector<int>{0};
        QTest::newRow("one character more refuses all")
            << linear << QStringList{"kPa", "MPa", QString(17, 'm'), ""} << false << before
            << QVector<int>{};
        QTest::newRow("a quote refuses all")
            << linear << QStringList{"kPa", "a\"b", "", ""} << false << before << QVector<int>{};
    }
    void unitNamesChecked()
    {
        QFETCH(QVector<int>, types);
        QFETCH(QStringList, typed);
        QFETCH(bool, accepted);
        QFETCH(QStringList, kept);
        QFETCH(QVector<int>, changed);
        KnownScaling known;
        std::array<QString, kScaledChannels> texts;
        for (int ch = 0; ch < kScaledChannels; ++ch) {
            if (types.at(ch) >= 0)
                known[ch] = ChannelScaling{types.at(ch), 1, 1000, 0, QString()};
            texts[ch] = typed.at(ch);
        }
        const UnitNames names = checkUnitNames(texts, known, {"", "MPa", "", ""});
        QCOMPARE(names.accepted, accepted);
        QCOMPARE(QStringList(names.units.begin(), names.units.end()), kept);
        QCOMPARE(names.changed, changed);
        QCOMPARE(names.message.isEmpty(), accepted);
    }

    void unitDialogDrivenByName_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("key");        // how the operator ends: Enter, Esc, or 0 for "确定"
        QTest::addColumn<QString>("stored"); // "<none>": nothing stored, the watch as before
        QTest::addColumn<bool>("open");
        QTest::newRow("named with Enter") << "m³/h" << int(Qt::Key_Return) << "m³/h" << false;
        QTest::newRow("named with 确定") << "MPa" << 0 << "MPa" << false;
        QTest::newRow("a comma refused") << "a,b" << 0 << "<none>" << true;
        QTest::newRow("Esc keeps nothing") << "MPa" << int(Qt::Key_Escape) << "<none>" << false;
    }
    void unitDialogDrivenByName()
    {
        QFETCH(QString, typed);
        QFETCH(int, key);
        QFETCH(QString, stored);
        QFETCH(bool, open);
        // CH2 a 4-20 mA input (type 19); CH1 a K thermocouple, CH3 a resistance,
        // CH4 a PT1000: the last type before the linear ones in each family.
        Simulator sim({"--hold", "25=0", "--hold", "30=19", "--hold", "35=16", "--hold", "40=13"});
        QVERIFY(sim.start(1));
        pressOpen();
        QTRY_COMPARE_WITH_TIMEOUT(stripText("StripLink"), QStringLiteral("在线"), kLiveWaitMs);
        ScalingWatch watch;
        watch.requestRead();
        watch.afterPoll(1, 1, 1, true, std::chrono::microseconds(0));
        QVERIFY(watch.known()[1]);
        const QString path =
            m_dir.filePath(QStringLiteral("units-%1.db").arg(QTest::currentDataTag()));
        Recorder recorder(nullptr, QStringLiteral("unit-recorder"));
        recorder.load(path);

        QPointer<UnitDialog> dialog = new UnitDialog(&recorder, &watch);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        // Only the linear channel takes a name.
        for (int ch = 0; ch < kScaledChannels; ++ch)
            QCOMPARE(
                dialog->findChild<QLineEdit *>(QStringLiteral("unitEdit(%1)").arg(ch))->isEnabled(),
                ch == 1);
        auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("unitEdit(1)"));
        edit->setFocus();
        QTest::keyClicks(edit, typed);
        if (key == 0)
            QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("unitApply")),
                              Qt::LeftButton);
        else
            QTest::keyClick(edit, Qt::Key(key));
        QCOMPARE(!dialog.isNull() && dialog->isVisible(), open);
        if (open) {
            QVERIFY(dialog->findChild<QLabel *>(QStringLiteral("unitMessage"))
                        ->text()
                        .startsWith(QStringLiteral("CH2: ")));
            delete dialog;
        }
        recorder.tick();
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("units-look"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        const std::optional<OperatorUnits> units = readOperatorUnits(db);
        QSqlQuery journal(db);
        // Nothing to journal leaves a file without its events table.
        journal.exec(QStringLiteral("SELECT ev_detail FROM events WHERE ev_kind = 'scaling'"));
        QStringList details;
        while (journal.next())
            details << journal.value(0).toString();
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("units-look"));
        if (stored == QStringLiteral("<none>")) {
            QVERIFY(!units || (*units)[1].isEmpty());
            QVERIFY(details.isEmpty());
            QCOMPARE(watch.operatorUnits()[1], QString());
            QCOMPARE(watch.known()[1]->unit, QString());
        } else {
            QVERIFY(units);
            QCOMPARE((*units)[1], stored);
            QCOMPARE(details, QStringList{QStringLiteral("CH2 单位名称 ") + stored});
            QCOMPARE(watch.known()[1]->unit, stored);
        }
    }

    void unitDialogFromTheDetailsView()
    {
        auto *strip = m_window->findChild<StatusStrip *>(QStringLiteral("StatusStrip"));
        QTest::mouseClick(strip, Qt::LeftButton);
        DetailsView *details = strip->details();
        QVERIFY(details && details->isVisible());
        QTest::mouseClick(details->findChild<QPushButton *>(QStringLiteral("DetailUnits")),
                          Qt::LeftButton);
        auto *dialog = details->findChild<UnitDialog *>(QStringLiteral("UnitDialog"));
        QVERIFY(dialog && dialog->isVisible());
        // Before any scaling was read no channel can be named, and says why.
        auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("unitEdit(0)"));
        QVERIFY(!edit->isEnabled());
        QCOMPARE(edit->placeholderText(), QStringLiteral("未读到标度"));
        QTest::keyClick(dialog, Qt::Key_Escape);
        QTRY_VERIFY(!details->findChild<UnitDialog *>(QStringLiteral("UnitDialog")));
        details->hide();
    }
};

QTEST_MAIN(TestHealth)
#include "tst_health.moc"
