/*
 * Keeps a command path's shared connection, its name, its time-out in nanoseconds and an optional
 * owned asynchronous engine. Both places that drop an engine, the destructor and setEngine, go
 * through stopAndDelete, so an engine is always stopped before it is destroyed. Copies share the
 * other's connection and clone its engine.
 */
#include "qvk/core/CommandPath.h"

#include <utility>

#include "qvk/core/AsyncEngine.h"
#include "qvk/core/Connection.h"
#include "qvk/core/StatusCodes.h"

namespace qvk::core {

namespace {

constexpr std::int64_t nanosecondsPerSecond = 1'000'000'000LL;

// The engine's threads must have ended before the engine goes.
void stopAndDelete(std::unique_ptr<AsyncEngine>& engine)
{
    if (engine) {
        engine->stop();
        engine.reset();
    }
}

} // namespace

CommandPath::CommandPath(std::shared_ptr<Connection> connection, std::string name)
    : connection(std::move(connection)), name(std::move(name)), timeoutNs(5'000'000'000LL)
{}

CommandPath::CommandPath(const CommandPath& other)
    : connection(other.connection), name(other.name), timeoutNs(other.timeoutNs)
{
    // A source without an engine leaves the copy with none.
    if (other.engine) {
        engine = std::unique_ptr<AsyncEngine>(other.engine->clone());
    }
}

CommandPath::~CommandPath()
{
    stopAndDelete(engine);
}

Status CommandPath::isPartitioned() const
{
    if (!connection) {
        return status::unableToCheckPartitions();
    }
    return connection->isPartitioned();
}

std::int64_t CommandPath::getTimeoutNs() const
{
    return timeoutNs;
}

std::shared_ptr<Connection> CommandPath::getConnection() const
{
    return connection;
}

std::string CommandPath::getName() const
{
    return name;
}

void CommandPath::setTimeoutNs(std::int64_t nanoseconds)
{
    timeoutNs = nanoseconds;
}

std::uint32_t CommandPath::setTimeoutSeconds(std::uint32_t seconds)
{
    // The cast comes before the multiply so the product is computed in 64 bits. Even the largest
    // input, 4,294,967,295 s, gives about 4.29e18 ns, which is under the int64 limit near 9.22e18.
    timeoutNs = static_cast<std::int64_t>(seconds) * nanosecondsPerSecond;
    return seconds;
}

Status CommandPath::close()
{
    return closeConnection();
}

Status CommandPath::closeConnection()
{
    if (!connection) {
        return Status(53, "There was no connection to close.");
    }
    return connection->close();
}

CommandPath& CommandPath::operator=(const CommandPath& other)
{
    if (this == &other) {
        return *this;
    }
    name = other.name;
    timeoutNs = other.timeoutNs;
    connection = other.connection;
    if (other.engine) {
        setEngine(std::unique_ptr<AsyncEngine>(other.engine->clone()));
    }
    return *this;
}

void CommandPath::copyFrom(const CommandPath& other)
{
    *this = other;
}

AsyncEngine* CommandPath::getEngine() const
{
    return engine.get();
}

void CommandPath::setEngine(std::unique_ptr<AsyncEngine> newEngine)
{
    stopAndDelete(engine);
    engine = std::move(newEngine);
}

std::int64_t timeoutSecondsRoundedUp(std::int64_t nanoseconds)
{
    // Division truncates toward zero, which is already the ceiling of a negative quotient.
    const std::int64_t seconds = nanoseconds / nanosecondsPerSecond;
    // Example: 1,500,000,000 ns gives 1 with remainder 500,000,000, so the result is 2. Exactly
    // 3,000,000,000 gives 3. For -1,500,000,000 the quotient is -1 and the remainder is negative,
    // so -1 is returned.
    return nanoseconds % nanosecondsPerSecond > 0 ? seconds + 1 : seconds;
}

} // namespace qvk::core
