# The Debian package kx20: cpack -G DEB in a configured build (scripts/package.sh
# builds one in Release and checks it with lintian).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kx20)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "kx20 maintainers <maintainers@kx20.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "operate a KX20 USB HID UHF RFID reader from a host application")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "kx20 is a one-shot command-line tool: a host application starts it once per
operation, writes one JSON request line to its standard input and reads one
JSON result line from its standard output. It identifies the reader, reads the
EPC of the tag in the field, rewrites that EPC safely (check, write, verify,
restore the reader's mode), and reads or sets the reader's RF power. Runs take
turns at the reader, stop cleanly on SIGTERM, and a write journal puts the
reader's mode back after a run that was killed.
.
kx20-sim plays a KX20 reader as a virtual device (or, over usbredir, as a USB
device for a virtual machine), so that hosts can be developed and tested
without hardware. The package also installs the udev rule that gives the
user at the machine access to the reader.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/postinst ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
