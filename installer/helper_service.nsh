; Running the helper's own commands: `helper.exe install` registers and starts the service
; NimbrelHelperService (replacing a registered one), `helper.exe uninstall` stops and removes it.
; The helper prints nothing when it succeeds and an error report on standard error when it fails.

!macro DEFINE_RUN_HELPER PREFIX
; Runs helper.exe from the folder $1 with the command word $0, without a console window, and waits
; for it. Leaves its exit status in $0 ("error" when it could not be started) and what it printed
; in $1.
Function ${PREFIX}RunHelper
  DetailPrint "helper.exe $0"
  nsExec::ExecToStack '"$1\helper.exe" $0'
  Pop $0
  Pop $1
  ${If} $0 != 0
    DetailPrint "helper.exe failed ($0): $1"
  ${EndIf}
FunctionEnd
!macroend
!insertmacro DEFINE_RUN_HELPER ""
!insertmacro DEFINE_RUN_HELPER "un."
