# Cross build for 32-bit ARM (arm-linux-gnueabihf); tests run under qemu-arm.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# The notes on a parameter-passing change of GCC 7.1 concern only code mixed
# with objects of older compilers, which this build never links.
string(APPEND CMAKE_CXX_FLAGS_INIT " -Wno-psabi")

set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf /usr/lib/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

# pkg-config looks only at the armhf libraries, first at those that cannot be
# installed beside the machine's own and are unpacked apart by
# tools/install-deps.sh --arm (GStreamer's RTSP server for sensorctl serve).
if(DEFINED ENV{SENSOR_ARM_CACHE})
  set(arm_cache $ENV{SENSOR_ARM_CACHE})
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(arm_cache $ENV{XDG_CACHE_HOME}/sensordll-arm)
elseif(DEFINED ENV{HOME})
  set(arm_cache $ENV{HOME}/.cache/sensordll-arm)
else()
  set(arm_cache /var/cache/sensordll-arm)
endif()
set(SENSOR_ARM_UNPACKED ${arm_cache}/gst/root CACHE INTERNAL "armhf packages unpacked beside the installed ones")
set(arm_pc "/usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig")
if(EXISTS ${SENSOR_ARM_UNPACKED}/usr/lib/arm-linux-gnueabihf/pkgconfig)
  set(arm_pc "${SENSOR_ARM_UNPACKED}/usr/lib/arm-linux-gnueabihf/pkgconfig:${arm_pc}")
  list(APPEND CMAKE_FIND_ROOT_PATH ${SENSOR_ARM_UNPACKED})
endif()
set(ENV{PKG_CONFIG_LIBDIR} "${arm_pc}")
set(ENV{PKG_CONFIG_PATH} "")

# qemu-arm runs the ARM programs with the machine's armhf C library
# (libc6:armhf, which the armhf -dev packages pull in) when it is there. The
# cross tree's loader must not be mixed with that libc.so.6: the two come from
# different glibc builds and the first thread start crashes.
if(EXISTS /lib/ld-linux-armhf.so.3)
  set(SENSOR_ARM_LD_PREFIX /)
else()
  set(SENSOR_ARM_LD_PREFIX /usr/arm-linux-gnueabihf)
endif()
# GStreamer (sensorctl serve) scans its plugins in the program itself: its
# external scanner is an ARM program that it would start as a host one. The
# plugins of its RTSP streams are among the unpacked packages.
set(arm_env -E GST_REGISTRY_FORK=no)
if(EXISTS ${SENSOR_ARM_UNPACKED}/usr/lib/arm-linux-gnueabihf/gstreamer-1.0)
  list(APPEND arm_env -E GST_PLUGIN_PATH=${SENSOR_ARM_UNPACKED}/usr/lib/arm-linux-gnueabihf/gstreamer-1.0)
endif()
# Cached so that scripts run the build's programs the same way.
set(SENSOR_ARM_EMULATOR qemu-arm -L ${SENSOR_ARM_LD_PREFIX} ${arm_env}
  CACHE INTERNAL "Runs the ARM programs of this build")
set(CMAKE_CROSSCOMPILING_EMULATOR ${SENSOR_ARM_EMULATOR})
