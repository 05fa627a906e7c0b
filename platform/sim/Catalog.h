// The device models and drivers a machine file can name, by type name.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/sim/core/Json.h"

namespace platform::sim {

class Device;
class Driver;
class Library;
class Machine;

class Catalog {
public:
    using DeviceFactory = std::function<std::shared_ptr<Device>(const JsonReader& description)>;
    // The machine is the one the driver will serve; the driver may keep a reference to it.
    using DriverFactory = std::function<std::shared_ptr<Driver>(const JsonReader& description, Machine& machine)>;
    // The machine is the one whose devices the library reaches.
    using LibraryFactory = std::function<std::shared_ptr<Library>(const JsonReader& description, Machine& machine)>;

    // The process-wide catalogue, holding every built-in model and driver.
    static Catalog& instance();

    void addDevice(const std::string& type, DeviceFactory factory);
    void addDriver(const std::string& type, DriverFactory factory);
    void addLibrary(const std::string& type, LibraryFactory factory);
    const DeviceFactory* device(const std::string& type) const;
    const DriverFactory* driver(const std::string& type) const;
    const LibraryFactory* library(const std::string& type) const;

private:
    Catalog();
    std::map<std::string, DeviceFactory> devices_;
    std::map<std::string, DriverFactory> drivers_;
    std::map<std::string, LibraryFactory> libraries_;
};

} // namespace platform::sim
