# Read by cpack for each generator (CPACK_PROJECT_CONFIG_FILE). The Debian package holds the
# default install (everything but the Windows zip's component); the zip holds only that component
# (stubpack.exe and the template side by side, as stubpack.exe looks for them, with the README and
# the licence texts).
if(CPACK_GENERATOR STREQUAL "ZIP")
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL windows_zip)
  set(CPACK_ARCHIVE_WINDOWS_ZIP_FILE_NAME "stubpack-${CPACK_PACKAGE_VERSION}-win32")
  set(CPACK_PACKAGE_FILE_NAME "stubpack-${CPACK_PACKAGE_VERSION}-win32") # its top folder
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON) # unpacks into a folder of its own
endif()
