# Where `cmake --install` (and so the Debian package, debian/rules) puts the
# programs: the module in sbin (a daemon), the operator tools in bin, and
# the configuration tool with the plug-in and its companion libraries in a
# directory of their own, lib/zuvan-norvask. The tool finds the plug-in
# beside itself (its real path, behind the bin/cfzuvan link) and the plug-in
# finds libmkmem.so beside itself; each finds libvcl.so through $ORIGIN.
# The stand-ins of the switch and of the host are test tools and stay out.
set(VX_PLUGIN_INSTALL_DIR lib/zuvan-norvask)
if(TARGET zuvnorvask)
  install(TARGETS zuvnorvask RUNTIME DESTINATION sbin)
endif()
foreach(tool zuvinstala zuvlog zuvaudit)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION bin)
  endif()
endforeach()
foreach(t cfzuvan vxNorvask vcl mkmem)
  if(TARGET ${t})
    set_target_properties(${t} PROPERTIES INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${t} RUNTIME DESTINATION ${VX_PLUGIN_INSTALL_DIR} LIBRARY DESTINATION ${VX_PLUGIN_INSTALL_DIR})
  endif()
endforeach()
