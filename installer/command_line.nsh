; The install folder named on the command line. NSIS reads `/D=` only unquoted and last, and
; ignores without a word both `"/D=C:\Program Files\Velmora"` and a `/D=` that is not a full path:
; setup would then install into the default folder and report success. Scripts quote an argument
; that holds a space (Python's subprocess, PowerShell's Start-Process, Wine's command-line
; builder). So setup reads `/D=` itself, in both forms, from the command line as Windows passed it
; (NSIS cuts the unquoted form from $CMDLINE), and checks what it names like any other folder.

; Leaves $INSTDIR as the last `/D=` names it: unquoted, the rest of the line (NSIS's own rule);
; quoted as a whole, up to the closing quote. Uses $0-$6.
Function ReadInstallFolderArgument
  System::Call 'kernel32::GetCommandLineW() w .r0'
  StrLen $1 $0
  ; The program's name, quoted or not, comes first.
  StrCpy $2 0
  StrCpy $3 $0 1
  ${If} $3 == '"'
    StrCpy $2 1
    ${DoWhile} $2 < $1
      StrCpy $3 $0 1 $2
      IntOp $2 $2 + 1
      ${IfThen} $3 == '"' ${|} ${Break} ${|}
    ${Loop}
  ${EndIf}
  StrCpy $4 0  ; 1 inside quotes
  StrCpy $5 "" ; the character before
  ${DoWhile} $2 < $1
    StrCpy $3 $0 1 $2
    ${If} $5 == " "
    ${OrIf} $5 == "$\t"
      StrCpy $6 $0 4 $2
      ${If} $4 == 0
      ${AndIf} $3 == "/"
        StrCpy $6 $0 3 $2
        ${If} $6 S== "/D="
          IntOp $2 $2 + 3
          StrCpy $INSTDIR $0 "" $2
          ${Break}
        ${EndIf}
      ${ElseIf} $4 == 0
      ${AndIf} $6 S== '"/D='
        IntOp $2 $2 + 4
        StrCpy $6 $2
        ${DoWhile} $2 < $1
          StrCpy $3 $0 1 $2
          ${IfThen} $3 == '"' ${|} ${Break} ${|}
          IntOp $2 $2 + 1
        ${Loop}
        IntOp $3 $2 - $6
        StrCpy $INSTDIR $0 $3 $6
        ; Its quotes are closed.
        StrCpy $3 ""
      ${EndIf}
    ${EndIf}
    ${If} $3 == '"'
      IntOp $4 1 - $4
    ${EndIf}
    StrCpy $5 $3
    IntOp $2 $2 + 1
  ${Loop}
  ; Spaces around the name are the command line's, not the folder's.
  ${Do}
    StrCpy $3 $INSTDIR 1 -1
    ${IfThen} $3 != " " ${|} ${Break} ${|}
    StrCpy $INSTDIR $INSTDIR -1
  ${Loop}
FunctionEnd
