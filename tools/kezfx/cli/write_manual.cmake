# Writes kezfx's manual page with kezfx itself (`kezfx help --man`).
# -DKEZFX=the tool, -DOUTPUT=the page, -DEMULATOR=what runs the tool when it
# is built for another machine.
execute_process(COMMAND ${EMULATOR} ${KEZFX} help --man
  OUTPUT_FILE ${OUTPUT}.part RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT}.part)
  message(FATAL_ERROR "kezfx help --man failed (${status}): ${errors}")
endif()
file(RENAME ${OUTPUT}.part ${OUTPUT})
