; The hooks of the setup program that the end-to-end tests run (scripts/package.sh builds it with
; TEST_HOOKS naming this file, beside the test tools); the setup program users get has none. They
; let a test stand where no test could otherwise stand:
; - VELMORA_SETUP_HOLD=<folder>: at each hook that stands in setup's way, setup creates
;   <folder>\<hook>.reached and waits until the test deletes it, at most 120 s: at
;   "folders_checked" (after setup checked the install folder and those above it, before it holds,
;   takes or creates any), so that the test can change the folders between the check and their
;   use, as a racing user would; at "helper_install" (the files written, `helper.exe install` about
;   to run), so that the test can show what setup holds.
; - VELMORA_SETUP_AS_ON_WINDOWS=1: setup trusts the account it runs as no more under Wine than on
;   Windows (folder_trust.nsh), so that a folder owned by that account is refused as Windows
;   would refuse it.
; - VELMORA_SETUP_JUDGE=<folder>: setup judges, with the rule it applies to folders and files
;   (DescribeSecurity), each security descriptor of <folder>\cases.txt, one a line: "chain",
;   "files" or "owner", a space, and the descriptor in its binary form, base64-encoded. It writes
;   one verdict a line to <folder>\verdicts.txt ("passes", or why not) and quits. So a test shows
;   the rule on the access lists of Windows, which Wine cannot make.

!define TEST_HOLD_LIMIT_MS 120000
!define TEST_HOLD_POLL_MS 50
!define CRYPT_STRING_BASE64 1

; $R5: the folder of cases.txt -> verdicts.txt beside it.
Function JudgeSecurityCases
  FileOpen $R2 "$R5\cases.txt" r
  FileOpen $R3 "$R5\verdicts.txt" w
  ${Do}
    ClearErrors
    FileRead $R2 $R4
    ${IfThen} ${Errors} ${|} ${Break} ${|}
    ${Do}
      StrCpy $0 $R4 1 -1
      ${If} $0 != "$\r"
      ${AndIf} $0 != "$\n"
        ${Break}
      ${EndIf}
      StrCpy $R4 $R4 -1
    ${Loop}
    ${WordFind} "$R4" " " "+1" $R8
    ${WordFind} "$R4" " " "+2" $R4
    System::Call 'crypt32::CryptStringToBinaryW(w R4, i 0, i ${CRYPT_STRING_BASE64}, p 0, *i 0 r1, p 0, p 0) i .r0'
    System::Alloc $1
    Pop $2
    System::Call 'crypt32::CryptStringToBinaryW(w R4, i 0, i ${CRYPT_STRING_BASE64}, p r2, *i r1, p 0, p 0) i .r0'
    System::Call 'advapi32::IsValidSecurityDescriptor(p r2) i .r3'
    ${If} $0 == 0
    ${OrIf} $3 == 0
      StrCpy $R0 "unreadable"
    ${Else}
      System::Call 'advapi32::GetSecurityDescriptorOwner(p r2, *p .r6, *i .r3)'
      System::Call 'advapi32::GetSecurityDescriptorDacl(p r2, *i .r3, *p .r7, *i .r4)'
      ${IfThen} $3 == 0 ${|} StrCpy $7 0 ${|}
      Push $2
      Call DescribeSecurity
      Pop $2
      ${IfThen} $R0 == "" ${|} StrCpy $R0 "passes" ${|}
    ${EndIf}
    System::Free $2
    FileWriteUTF16LE $R3 "$R0$\r$\n"
  ${Loop}
  FileClose $R2
  FileClose $R3
FunctionEnd

; Inline, since a hook runs where the variables it sets are declared. Keeps every register.
!macro TEST_HOOK NAME
  Push $0
  Push $1
  !if "${NAME}" == "wine_account"
    ReadEnvStr $0 VELMORA_SETUP_AS_ON_WINDOWS
    ${If} $0 == "1"
      StrCpy $WineAccount ""
    ${EndIf}
  !else if "${NAME}" == "judge"
    ReadEnvStr $R5 VELMORA_SETUP_JUDGE
    ${If} $R5 != ""
      Call JudgeSecurityCases
      SetErrorLevel 0
      Quit
    ${EndIf}
  !else
    ReadEnvStr $0 VELMORA_SETUP_HOLD
    ${If} $0 != ""
      FileOpen $1 "$0\${NAME}.reached" w
      FileClose $1
      StrCpy $1 0
      ${DoWhile} ${FileExists} "$0\${NAME}.reached"
        ${IfThen} $1 >= ${TEST_HOLD_LIMIT_MS} ${|} ${Break} ${|}
        Sleep ${TEST_HOLD_POLL_MS}
        IntOp $1 $1 + ${TEST_HOLD_POLL_MS}
      ${Loop}
    ${EndIf}
  !endif
  Pop $1
  Pop $0
!macroend
