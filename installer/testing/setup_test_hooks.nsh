; The hooks of the setup program that the end-to-end tests run (scripts/package.sh builds it with
; TEST_HOOKS naming this file, beside the test tools); the setup program users get has none. They
; let a test stand where no test could otherwise stand:
; - VELMORA_SETUP_HOLD=<folder>: at the hook "folders_checked" (after setup checked the install
;   folder and those above it, before it takes or creates any), setup creates
;   <folder>\folders_checked.reached and waits until the test deletes it, at most 120 s. So the test
;   can change the folders between the check and their use, as a racing user would.
; - VELMORA_SETUP_AS_ON_WINDOWS=1: setup trusts the account it runs as no more under Wine than on
;   Windows (folder_trust.nsh), so that a folder owned by that account is refused as Windows
;   would refuse it.

!define TEST_HOLD_LIMIT_MS 120000
!define TEST_HOLD_POLL_MS 50

; Inline, since a hook runs where the variables it sets are declared. Keeps every register.
!macro TEST_HOOK NAME
  Push $0
  Push $1
  !if "${NAME}" == "wine_account"
    ReadEnvStr $0 VELMORA_SETUP_AS_ON_WINDOWS
    ${If} $0 == "1"
      StrCpy $WineAccount ""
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
