#pragma once

#include <QDBusConnection>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// Sets an environment variable while it lives, and puts back what was there.
class ScopedVariable {
public:
    ScopedVariable(const char *name, const QString &value) : name_(name), had_(qEnvironmentVariableIsSet(name)), previous_(qgetenv(name))
    {
        qputenv(name, value.toUtf8());
    }
    ~ScopedVariable()
    {
        if (had_)
            qputenv(name_, previous_);
        else
            qunsetenv(name_);
    }
    ScopedVariable(const ScopedVariable &) = delete;
    ScopedVariable &operator=(const ScopedVariable &) = delete;

private:
    const char *name_;
    bool had_;
    QByteArray previous_;
};

// A bus daemon of the test's own on a socket in a temporary folder, anyone allowed to own
// any name and send anything. While it lives the program's system or session bus (the
// variable given) is this one; with running false, nothing listens at the address.
class PrivateBus {
public:
    PrivateBus(const char *variable, bool running = true)
    {
        const QString socket = dir_.path() + "/bus";
        if (!running) {
            address_ = "unix:path=" + socket;
            variable_ = std::make_unique<ScopedVariable>(variable, address_);
            return;
        }
        const QString config = dir_.path() + "/bus.conf";
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                  " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                  "<busconfig>\n"
                                  "  <type>%1</type>\n"
                                  "  <listen>unix:path=%2</listen>\n"
                                  "  <auth>EXTERNAL</auth>\n"
                                  "  <policy context=\"default\">\n"
                                  "    <allow user=\"*\"/>\n"
                                  "    <allow own=\"*\"/>\n"
                                  "    <allow send_type=\"method_call\"/>\n"
                                  "    <allow send_type=\"signal\"/>\n"
                                  "    <allow send_type=\"method_return\"/>\n"
                                  "    <allow send_type=\"error\"/>\n"
                                  "    <allow receive_type=\"method_call\"/>\n"
                                  "    <allow receive_type=\"signal\"/>\n"
                                  "    <allow receive_type=\"method_return\"/>\n"
                                  "    <allow receive_type=\"error\"/>\n"
                                  "  </policy>\n"
                                  "</busconfig>\n")
                       .arg(qstrcmp(variable, "DBUS_SYSTEM_BUS_ADDRESS") == 0 ? "system" : "session", socket)
                       .toUtf8());
        file.close();
        // Through a shell that ends the daemon when the test's end of its input closes, so a
        // test that crashes or is killed leaves no daemon behind.
        daemon_.setProgram(QStringLiteral("sh"));
        daemon_.setArguments({"-c", "dbus-daemon \"$@\" & read -r _; kill $!; wait", "sh", "--config-file=" + config,
                              "--nofork", "--nopidfile", "--print-address"});
        daemon_.setStandardErrorFile(QProcess::nullDevice()); // its notes on limits it may not raise
        daemon_.start();
        if (!daemon_.waitForStarted())
            return;
        while (!daemon_.canReadLine() && daemon_.waitForReadyRead(10000)) {
        }
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        variable_ = std::make_unique<ScopedVariable>(variable, address_);
    }
    ~PrivateBus()
    {
        variable_.reset();
        if (daemon_.state() != QProcess::NotRunning) {
            daemon_.closeWriteChannel();
            if (!daemon_.waitForFinished())
                daemon_.kill();
        }
    }
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    bool usable() const { return !address_.isEmpty(); }
    QString address() const { return address_; }
    // A connection of the test's own to this bus, apart from the program's.
    QDBusConnection connect(const QString &who) const
    {
        return QDBusConnection::connectToBus(address_, who + " " + address_);
    }
    void disconnect(const QString &who) const { QDBusConnection::disconnectFromBus(who + " " + address_); }

private:
    QTemporaryDir dir_;
    QProcess daemon_;
    QString address_;
    std::unique_ptr<ScopedVariable> variable_;
};

