// Feeds arbitrary bytes to the frame reader and, through a connection with no
// socket, to the link-message handling (the peer's greeting renames the
// connection) and to the master's command parsing. The first input byte
// chooses how the stream is cut into reads, so frames split at every
// position get tried.
#include "KorvoRemoteCommand.h"
#include "ZuConnection.h"
#include "ZuFrameReader.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>

namespace {

class FuzzConnection : public ZuConnection
{
public:
    using ZuConnection::cutFrames;
    using ZuConnection::receive;
};

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// What the controller would execute: never a note, velocity or parameter
// outside what the instrument takes.
void checkCommand(const QJsonObject& message)
{
    const KorvoRemoteCommand command = KorvoRemoteCommand::parse(message);
    switch (command.kind) {
    case KorvoRemoteCommand::NoteOn:
        check(command.velocity >= 0 && command.velocity <= 127);
        Q_FALLTHROUGH();
    case KorvoRemoteCommand::NoteOff:
        check(command.note >= 0 && command.note <= 127);
        break;
    case KorvoRemoteCommand::SetParameter:
        check(command.id >= 0 && command.id <= KorvoRemoteCommand::LastParameterId);
        break;
    default:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_remote_frames";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = [] {
        qInstallMessageHandler(quiet);
        return new QCoreApplication(argc, argv);
    }();
    Q_UNUSED(app)
    if (size == 0)
        return 0;

    const int piece = 1 + data[0] % 64 * 37;
    const QByteArray stream(reinterpret_cast<const char*>(data) + 1, int(size - 1));

    ZuFrameReader reader;
    FuzzConnection connection;
    QObject::connect(&connection, &ZuConnection::incomingData, &checkCommand);
    connection.sendPing(); // so that pongs are timed
    for (int at = 0; at < stream.size(); at += piece) {
        const QByteArray bytes = stream.mid(at, piece);
        if (reader.append(bytes)) {
            QJsonObject object;
            while (reader.next(&object) == ZuFrameReader::Frame) {
            }
        }
        check(reader.buffered() <= ZuFrameReader::Capacity);
        connection.receive(bytes);
        connection.cutFrames();
        check(connection.latencySamples().size() <= ZuConnection::MaxLatencySamples);
        check(connection.name().size() <= ZuConnection::MaxNameLength);
    }
    // Whatever is still buffered gets cut, 64 frames at a time.
    for (int i = 0; i < 1 + stream.size() / 4 / ZuConnection::MaxFramesPerTick; ++i)
        connection.cutFrames();
    return 0;
}
