; The log of one run, `%TEMP%\Velmora-Setup.log` (the uninstaller's `Velmora-Uninstall.log`), in
; UTF-16 with a byte-order mark, made afresh by every run: what setup did of note, and every
; message it shows or, when silent, would have shown. Setup runs with administrator rights, and
; when a deployment tool runs it as SYSTEM the temporary folder is C:\Windows\Temp, in which every
; user may create files. So an old log is deleted, never opened, and the new one is created only
; if nothing stands in its place, and never through a link: a user cannot make setup write into a
; file of his choosing.

!define GENERIC_WRITE 0x40000000
!define CREATE_NEW 1
!define INVALID_HANDLE_VALUE -1
!define FILE_SHARE_READ 1
!define FILE_ATTRIBUTE_NORMAL 0x80
!define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000
!define /math LOG_FILE_FLAGS ${FILE_ATTRIBUTE_NORMAL} | ${FILE_FLAG_OPEN_REPARSE_POINT}

Var LogFile  ; the log's handle, "" when there is none

!macro DEFINE_OPEN_LOG PREFIX NAME
Function ${PREFIX}OpenLog
  StrCpy $LogFile ""
  Delete "$TEMP\${NAME}"
  System::Call 'kernel32::CreateFileW(w "$TEMP\${NAME}", i ${GENERIC_WRITE}, i ${FILE_SHARE_READ}, p 0, i ${CREATE_NEW}, i ${LOG_FILE_FLAGS}, p 0) p .s'
  Pop $LogFile
  ${If} $LogFile == ${INVALID_HANDLE_VALUE}
    StrCpy $LogFile ""
    Return
  ${EndIf}
  FileWriteUTF16LE /BOM $LogFile ""
FunctionEnd
!macroend
!insertmacro DEFINE_OPEN_LOG "" "${PRODUCT}-Setup.log"
!insertmacro DEFINE_OPEN_LOG "un." "${PRODUCT}-Uninstall.log"

; A line in the details list and in the log.
!macro LOG TEXT
  DetailPrint "${TEXT}"
  ${If} $LogFile != ""
    FileWriteUTF16LE $LogFile "${TEXT}$\r$\n"
  ${EndIf}
!macroend
!define LOG "!insertmacro LOG"

; A message shown to the user, or only logged when setup runs silently.
!macro TELL ICON TEXT
  ${If} $LogFile != ""
    FileWriteUTF16LE $LogFile "${TEXT}$\r$\n"
  ${EndIf}
  MessageBox ${ICON} "${TEXT}" /SD IDOK
!macroend
!define TELL "!insertmacro TELL"
